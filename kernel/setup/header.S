// Boot sector and boot-protocol header of the kernel image: the MZ and PE/COFF skeleton,
// setup_header at 0x1f1, the .compat table, the version text and the setup signature.
// Fields that depend on what the build links and embeds (sizes, entry points, offsets of
// the hand-over entry and the kernel-information block) are written here as 0 and filled
// by the image assembler (tools/mkzorva), which also checks every fixed value.

	.code16

	.section .bstext, "a"
	.globl	zorva_image_start
zorva_image_start:
	// MZ header: only the magic, the 32-bit image magic and e_lfanew are used.
	.ascii	"MZ"
	.fill	0x38 - 2, 1, 0
	.long	0x818223cd
	.long	pe_header - zorva_image_start

pe_header:
	.ascii	"PE"
	.word	0
	// COFF file header
	.word	0x8664				// Machine: x86-64
	.word	4				// NumberOfSections
	.long	0				// TimeDateStamp
	.long	0				// PointerToSymbolTable
	.long	1				// NumberOfSymbols
	.word	section_table - optional_header	// SizeOfOptionalHeader
	.word	0x0206				// executable, line numbers and debug info stripped

optional_header:
	.word	0x20b				// PE32+
	.byte	0x02				// MajorLinkerVersion
	.byte	0x14				// MinorLinkerVersion
	.long	0				// SizeOfCode (assembler)
	.long	0				// SizeOfInitializedData (assembler)
	.long	0				// SizeOfUninitializedData
	.long	0				// AddressOfEntryPoint (assembler)
	.long	0x5000				// BaseOfCode
	.quad	0				// ImageBase
	.long	0x1000				// SectionAlignment
	.long	0x200				// FileAlignment
	.word	0, 0				// operating-system version
	.word	3, 0				// image version: 3 marks a usable PE entry
	.word	0, 0				// subsystem version
	.long	0				// Win32VersionValue
	.long	0				// SizeOfImage (assembler)
	.long	0x1000				// SizeOfHeaders
	.long	0				// CheckSum
	.word	10				// Subsystem: EFI application
	.word	0x0100				// DllCharacteristics: NX_COMPAT
	.quad	0, 0, 0, 0			// stack and heap reserve and commit
	.long	0				// LoaderFlags
	.long	6				// NumberOfRvaAndSizes
	.quad	0				// export
	.quad	0				// import
	.quad	0				// resource
	.quad	0				// exception
	.quad	0				// certificate table (added by signing)
	.quad	0				// base relocations: none, the image needs no fixups

section_table:
	.ascii	".setup\0\0"
	.long	0x3000				// VirtualSize
	.long	0x1000				// VirtualAddress
	.long	0x3000				// SizeOfRawData
	.long	0x1000				// PointerToRawData
	.long	0, 0				// relocations, line numbers
	.word	0, 0
	.long	0x42000040			// initialised data, discardable, readable

	.ascii	".compat\0"
	.long	0x1000
	.long	0x4000
	.long	0x1000
	.long	0x4000
	.long	0, 0
	.word	0, 0
	.long	0x42000040

	.ascii	".text\0\0\0"
	.long	0				// VirtualSize (assembler)
	.long	0x5000
	.long	0				// SizeOfRawData (assembler)
	.long	0x5000
	.long	0, 0
	.word	0, 0
	.long	0x60000020			// code, executable, readable

	.ascii	".data\0\0\0"
	.long	0				// VirtualSize (assembler)
	.long	0				// VirtualAddress (assembler)
	.long	0				// SizeOfRawData (assembler)
	.long	0				// PointerToRawData (assembler)
	.long	0, 0
	.word	0, 0
	.long	0xc0000040			// initialised data, readable, writable

	// Filler up to the header. The byte at 0x1ef lands in boot_params.sentinel when a
	// loader copies this whole sector, which tells the image to sanitise the page.
	.fill	0x1f1 - (. - zorva_image_start), 1, 0xff

	.section .header, "a"
	.globl	hdr
hdr:
	.byte	0				// setup_sects (assembler)
	.word	1				// root_flags
	.long	0				// syssize (assembler)
	.word	0				// ram_size
	.word	0xffff				// vid_mode: normal 80x25
	.word	0				// root_dev
	.word	0xaa55				// boot_flag
	// jump: eb 6a, a short jump to setup_start at 0x26c; 0x202 + 0x6a is the header's end.
	.byte	0xeb, 0x6a
	.ascii	"HdrS"				// header
	.word	0x020f				// version 2.15
	.long	0				// realmode_swtch
	.word	0x1000				// start_sys_seg
	.word	kernel_version_text - 0x200	// kernel_version
	.byte	0				// type_of_loader
	.byte	0x01				// loadflags: loaded high
	.word	0x8000				// setup_move_size
	.long	0x100000			// code32_start
	.long	0				// ramdisk_image
	.long	0				// ramdisk_size
	.long	0				// bootsect_kludge
	.word	0x5c00				// heap_end_ptr
	.byte	0				// ext_loader_ver
	.byte	0				// ext_loader_type
	.long	0				// cmd_line_ptr
	.long	0x7fffffff			// initrd_addr_max
	.long	0x200000			// kernel_alignment
	.byte	1				// relocatable_kernel
	.byte	0x15				// min_alignment: 2 MiB
	.word	0x007f				// xloadflags
	.long	0x7ff				// cmdline_size
	.long	0				// hardware_subarch
	.quad	0				// hardware_subarch_data
	.long	0x2cc				// payload_offset
	.long	0				// payload_length (assembler)
	.quad	0				// setup_data
	.quad	0x1000000			// pref_address
	.long	0				// init_size (assembler)
	.long	0				// handover_offset (assembler)
	.long	0				// kernel_info_offset (assembler)

	// One extra entry point: the 32-bit PE entry for IA-32 firmware.
	.section .compat, "a"
	.globl	compat_table
compat_table:
	.byte	1				// type: entry point
	.byte	8				// size
	.word	0x014c				// machine: IA-32
	.long	0				// entry_point (assembler)
	.fill	0x20 - 8, 1, 0

	.section .kernel_version, "a"
	.globl	kernel_version_text
kernel_version_text:
#include "kernel-version.inc"

	// The 16-bit setup refuses to run unless it finds this word.
	.section .signature, "a"
	.globl	setup_sig
setup_sig:
	.long	0x5a5aaa55
