// The kernel release this kernel proper reports, kept in its read-only data.
extern "C" {
extern const char kp_release[];
const char kp_release[] = CORVANE_KERNEL_RELEASE;
}
