// The instruction decoder against two independent disassemblers, GNU objdump (run as a
// program) and Capstone (linked), over a generated corpus: every opcode of every map with
// ModRM, SIB and displacement forms under a set of prefixes, and the instructions that
// llvm-mc encodes from insn-corpus-*.s. Where the two disassemblers agree on an
// instruction, the decoder must agree with them on its length, and, where they show it,
// on the address size, the operand size and REP. Encoded instructions must also decode
// to the length the assembler gave them.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/boot/insn.h"

namespace zorva {
namespace {

constexpr size_t kWindow = INSN_MAX_LENGTH;  // bytes offered to each decoder
constexpr size_t kSlot = 32;                 // objdump resynchronises on NOPs within a slot

struct Candidate {
  std::vector<uint8_t> bytes;  // kWindow bytes
  int encoded_length = 0;      // from llvm-mc, else 0
};

struct Oracle {
  int length = 0;  // 0: refused
  std::string text;
};

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void add(std::vector<Candidate> &out, std::vector<uint8_t> bytes, int encoded = 0) {
  if (bytes.size() > kWindow) return;
  bytes.resize(kWindow, 0x90);
  out.push_back({bytes, encoded});
}

// ModRM forms: every reg with a register operand (the groups), and the memory forms.
const std::vector<std::vector<uint8_t>> kModrmForms = {
    {0xc0}, {0xc8}, {0xd0}, {0xd8}, {0xe0}, {0xe8}, {0xf0}, {0xf8},
    {0x00}, {0x05, 1, 2, 3, 4}, {0x04, 0x25, 1, 2, 3, 4}, {0x44, 0x24, 0x08},
    {0x84, 0x88, 1, 2, 3, 4}, {0x80, 1, 2, 3, 4}, {0x3c, 0x24}, {0x06, 1, 2},
};
const std::vector<std::vector<uint8_t>> kShortForms = {{0xc1}, {0x14, 0x8d, 1, 2, 3, 4}, {0x46, 0x10}};

std::vector<std::vector<uint8_t>> prefix_sets(bool x64) {
  std::vector<std::vector<uint8_t>> p = {{0x66}, {0xf3}, {0xf2}, {0x67}, {0x2e}, {0xf0}, {0x65, 0x36}, {0x66, 0x67}, {0xf3, 0x67}};
  if (x64) {
    for (auto rex : {0x48, 0x41, 0x4c}) p.push_back({static_cast<uint8_t>(rex)});
    p.push_back({0x66, 0x48});
    p.push_back({0xf3, 0x48});
    p.push_back({0x67, 0xf2, 0x48});
  }
  return p;
}

std::vector<Candidate> legacy_corpus(bool x64) {
  std::vector<Candidate> out;
  const std::vector<std::vector<uint8_t>> escapes = {{}, {0x0f}, {0x0f, 0x38}, {0x0f, 0x3a}};
  for (const auto &esc : escapes) {
    for (unsigned op = 0; op < 256; op++) {
      std::vector<uint8_t> opcode = esc;
      opcode.push_back(static_cast<uint8_t>(op));
      for (const auto &form : kModrmForms) {
        auto b = opcode;
        b.insert(b.end(), form.begin(), form.end());
        add(out, b);
      }
      for (const auto &pfx : prefix_sets(x64)) {
        for (const auto &form : esc.empty() ? kShortForms : kModrmForms) {
          auto b = pfx;
          b.insert(b.end(), opcode.begin(), opcode.end());
          b.insert(b.end(), form.begin(), form.end());
          add(out, b);
        }
      }
    }
  }
  return out;
}

// VEX (two- and three-byte), EVEX and XOP over their maps, with every pp and both W.
// R, X, B and the top bit of vvvv read 1 (they are stored inverted), so the same bytes
// are VEX in 32-bit mode too.
std::vector<Candidate> vex_corpus() {
  std::vector<Candidate> out;
  const std::vector<std::vector<uint8_t>> forms = {{0xc1}, {0xd1}, {0x44, 0x24, 0x08}, {0x05, 1, 2, 3, 4}};
  for (unsigned op = 0; op < 256; op++) {
    for (unsigned pp = 0; pp < 4; pp++) {
      for (unsigned l = 0; l < 2; l++) {
        for (const auto &form : forms) {
          auto tail = [&](std::vector<uint8_t> b) {
            b.push_back(static_cast<uint8_t>(op));
            b.insert(b.end(), form.begin(), form.end());
            return b;
          };
          add(out, tail({0xc5, static_cast<uint8_t>(0xf8 | l << 2 | pp)}));
          for (unsigned map = 1; map <= 3; map++) {
            for (unsigned w = 0; w < 2; w++) {
              add(out, tail({0xc4, static_cast<uint8_t>(0xe0 | map), static_cast<uint8_t>(w << 7 | 0x78 | l << 2 | pp)}));
            }
          }
          for (unsigned map : {1u, 2u, 3u, 5u, 6u}) {
            for (unsigned w = 0; w < 2; w++) {
              add(out, tail({0x62, static_cast<uint8_t>(0xf0 | map), static_cast<uint8_t>(w << 7 | 0x7c | pp),
                             static_cast<uint8_t>(0x08 | l << 5)}));
            }
          }
        }
      }
    }
    for (unsigned map = 8; map <= 10; map++) {
      for (const auto &form : forms) {
        std::vector<uint8_t> b = {0x8f, static_cast<uint8_t>(0xe0 | map), 0x78, static_cast<uint8_t>(op)};
        b.insert(b.end(), form.begin(), form.end());
        add(out, b);
      }
    }
  }
  return out;
}

// llvm-mc's encodings of the hand-written corpus, with their lengths.
std::vector<Candidate> encoded_corpus(bool x64) {
  std::vector<Candidate> out;
  std::string src = std::string(CORVANE_INSN_CORPUS_DIR) + (x64 ? "/insn-corpus-64.s" : "/insn-corpus-32.s");
  std::string out_text = run(std::string(CORVANE_LLVM_MC) + " -show-encoding -triple=" + (x64 ? "x86_64" : "i386") +
                             " " + src + " 2>&1");
  std::istringstream lines(out_text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("error") != std::string::npos) ADD_FAILURE() << "llvm-mc: " << line;
    auto at = line.find("encoding: [");
    if (at == std::string::npos) continue;
    std::vector<uint8_t> bytes;
    std::istringstream enc(line.substr(at + 11));
    std::string item;
    while (std::getline(enc, item, ',')) bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    int n = static_cast<int>(bytes.size());
    add(out, bytes, n);
  }
  EXPECT_GT(out.size(), 20u) << "llvm-mc gave too few encodings:\n" << out_text;
  return out;
}

// objdump over all candidates at once, each at the start of its own slot.
std::vector<Oracle> objdump_all(const std::vector<Candidate> &c, bool x64) {
  std::string path = ::testing::TempDir() + (x64 ? "insn-corpus-64.bin" : "insn-corpus-32.bin");
  {
    std::ofstream f(path, std::ios::binary);
    std::vector<uint8_t> slot(kSlot, 0x90);
    for (const auto &cand : c) {
      std::memcpy(slot.data(), cand.bytes.data(), kWindow);
      f.write(reinterpret_cast<const char *>(slot.data()), kSlot);
    }
  }
  std::string text = run(std::string(CORVANE_OBJDUMP) + " -D -b binary -M suffix --insn-width=16 -m " +
                         (x64 ? "i386:x86-64" : "i386") + " " + path);
  std::vector<Oracle> out(c.size());
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    unsigned long addr = std::stoul(line.substr(0, colon), nullptr, 16);
    if (addr % kSlot) continue;
    auto tab = line.find('\t', colon + 2);
    std::string hex = line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
    Oracle o;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
      if (hex[i] != ' ') o.length++;
    o.text = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (o.text.find("(bad)") != std::string::npos) o.length = 0;
    if (addr / kSlot < out.size()) out[addr / kSlot] = o;
  }
  std::remove(path.c_str());
  return out;
}

// The mnemonic without the prefix words objdump prints before it.
std::string mnemonic(const std::string &text, bool *rep) {
  std::istringstream words(text);
  std::string w;
  *rep = false;
  while (words >> w) {
    if (w == "rep" || w == "repz" || w == "repe" || w == "repnz" || w == "repne") {
      *rep = true;
      continue;
    }
    if (w == "lock" || w == "data16" || w == "addr32" || w == "addr16" || w == "data32" || w.rfind("rex", 0) == 0 ||
        w == "cs" || w == "ds" || w == "notrack" || w == "bnd")
      continue;
    return w;
  }
  return "";
}

// Address size from the registers of objdump's memory operand, 0 when it shows none.
int objdump_address_size(const std::string &text) {
  auto at = text.find("(%");
  if (at == std::string::npos) return 0;
  std::string reg;
  for (size_t i = at + 2; i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])); i++) reg += text[i];
  if (reg == "bx" || reg == "bp" || reg == "si" || reg == "di") return 2;
  if (reg[0] == 'e' || (reg[0] == 'r' && (reg.back() == 'd'))) return 4;
  if (reg[0] == 'r') return 8;
  return 0;
}

// Primary-map opcodes whose operand size follows 66 and REX.W.
bool sized_by_operand_size(uint8_t op) {
  static const uint8_t ops[] = {0x01, 0x03, 0x05, 0x09, 0x0b, 0x0d, 0x11, 0x13, 0x15, 0x19, 0x1b, 0x1d, 0x21,
                                0x23, 0x25, 0x29, 0x2b, 0x2d, 0x31, 0x33, 0x35, 0x39, 0x3b, 0x3d, 0x69, 0x6b,
                                0x6d, 0x6f, 0x81, 0x83, 0x85, 0x87, 0x89, 0x8b, 0x8d, 0xa1, 0xa3, 0xa5, 0xa7,
                                0xa9, 0xab, 0xad, 0xaf, 0xc1, 0xc7, 0xd1, 0xd3, 0xe5, 0xe7, 0xed, 0xef, 0xf7};
  if (op >= 0xb8 && op <= 0xbf) return true;
  for (uint8_t o : ops)
    if (o == op) return true;
  return false;
}

// Where the decoder differs from the processor by design, the comparison is skipped:
// - MOV to and from CR/DR (0F 20 to 23) ignore mod; the decoder reads the memory forms.
// - 66 and F2 0F 78 are EXTRQ/INSERTQ with two immediates; their EVEX forms are refused.
bool known_difference(const insn &in) {
  const insn_field &o = in.opcode;
  bool escape0f = o.nbytes == 2 && o.bytes[0] == 0x0f;
  if (escape0f && o.bytes[1] >= 0x20 && o.bytes[1] <= 0x23) return true;
  bool evex = in.vex_prefix.nbytes == 4 && (in.vex_prefix.bytes[1] & 7) == 1;
  unsigned pp = in.vex_prefix.bytes[2] & 3;
  return evex && o.bytes[0] == 0x78 && (pp == 1 || pp == 3);
}

bool string_or_io(uint8_t op) { return (op >= 0x6c && op <= 0x6f) || (op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf); }

struct Tally {
  size_t agreed = 0, length = 0, addr = 0, opnd = 0, rep = 0;
  std::vector<std::string> faults;
  std::set<std::string> seen;
  size_t faults_total = 0;
};

std::string hex_of(const std::vector<uint8_t> &b, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%02x ", b[i]);
    s += buf;
  }
  return s;
}

void compare(const std::vector<Candidate> &corpus, bool x64, Tally &t) {
  std::vector<Oracle> objdump = objdump_all(corpus, x64);
  csh cs;
  ASSERT_EQ(cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &cs), CS_ERR_OK);
  cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  for (size_t i = 0; i < corpus.size(); i++) {
    const Candidate &c = corpus[i];
    insn in;
    int r = insn_decode(&in, c.bytes.data(), static_cast<int>(kWindow), x64 ? INSN_MODE_64 : INSN_MODE_32);
    auto fault = [&](const std::string &what, size_t n) {
      // One report per opcode and kind of disagreement.
      std::string key = std::to_string(x64) + hex_of({in.vex_prefix.bytes[0], static_cast<uint8_t>(in.vex_prefix.bytes[1] & 0x1f),
                                                      static_cast<uint8_t>(in.vex_prefix.bytes[2] & 3), in.opcode.bytes[0],
                                                      in.opcode.bytes[1], in.opcode.bytes[2]}, 6) +
                        what.substr(0, what.find(' '));
      if (!t.seen.insert(key).second) return;
      t.faults_total++;
      if (t.faults.size() < 300)
        t.faults.push_back(std::string(x64 ? "64: " : "32: ") + hex_of(c.bytes, n) + "| " + what + " | objdump: " + objdump[i].text);
    };
    if (c.encoded_length) {
      if (r != 0 || in.length != c.encoded_length)
        fault("llvm-mc length " + std::to_string(c.encoded_length) + ", decoder " + std::to_string(r ? r : in.length), c.encoded_length);
    }
    cs_insn *ci = nullptr;
    size_t count = cs_disasm(cs, c.bytes.data(), kWindow, 0x1000, 1, &ci);
    int cs_length = count ? ci->size : 0;
    const Oracle &od = objdump[i];
    if (cs_length && cs_length == od.length && !known_difference(in)) {
      t.agreed++;
      if (r != 0 || in.length != cs_length) {
        fault("oracles " + std::to_string(cs_length) + ", decoder " + std::to_string(r ? r : in.length), cs_length);
      } else {
        t.length++;
        const cs_x86 &x = ci->detail->x86;
        bool has_mem = false;
        int size = 0;
        for (unsigned k = 0; k < x.op_count; k++) {
          if (x.operands[k].type == X86_OP_MEM) has_mem = true;
          if (x.operands[k].type != X86_OP_IMM && x.operands[k].size > size) size = x.operands[k].size;
        }
        int od_addr = objdump_address_size(od.text);
        if (has_mem && od_addr && od_addr == x.addr_size) {
          t.addr++;
          if (in.addr_bytes != od_addr) fault("address size " + std::to_string(od_addr) + ", decoder " + std::to_string(in.addr_bytes), cs_length);
        }
        bool rep;
        std::string m = mnemonic(od.text, &rep);
        uint8_t op = in.opcode.bytes[0];
        bool plain = in.opcode.nbytes == 1 && in.vex_prefix.nbytes == 0 && in.rex_prefix.nbytes < 2;
        // Port and string I/O stop at 32 bits; the record keeps REX.W's 8 for them, which
        // the #VC handler reads as 32-bit.
        bool io = op == 0x6d || op == 0x6f || op == 0xe5 || op == 0xe7 || op == 0xed || op == 0xef;
        if (plain && sized_by_operand_size(op) && !m.empty() && !(io && insn_rex_w_bit(in))) {
          char suffix = m.back();
          int od_size = suffix == 'w' ? 2 : suffix == 'l' ? 4 : suffix == 'q' ? 8 : 0;
          if (od_size && od_size == size) {
            t.opnd++;
            if (in.opnd_bytes != od_size) fault("operand size " + std::to_string(od_size) + ", decoder " + std::to_string(in.opnd_bytes), cs_length);
          }
        }
        if (plain && string_or_io(op)) {
          bool cs_rep = x.prefix[0] == 0xf2 || x.prefix[0] == 0xf3;
          if (cs_rep == rep) {
            t.rep++;
            if (insn_has_rep_prefix(&in) != rep) fault(std::string("REP ") + (rep ? "set" : "clear"), cs_length);
          }
        }
      }
    }
    if (ci) cs_free(ci, count);
  }
  cs_close(&cs);
}

class InsnDifferential : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { insn_tables_init(); }
};

TEST_P(InsnDifferential, AgreesWithTheDisassemblers) {
  bool x64 = GetParam();
  std::vector<Candidate> corpus = legacy_corpus(x64);
  auto vex = vex_corpus();
  auto enc = encoded_corpus(x64);
  corpus.insert(corpus.end(), vex.begin(), vex.end());
  corpus.insert(corpus.end(), enc.begin(), enc.end());
  Tally t;
  compare(corpus, x64, t);
  std::string faults;
  for (const auto &f : t.faults) faults += f + "\n";
  EXPECT_TRUE(t.faults.empty()) << t.faults_total << " disagreements:\n" << faults;
  // The comparison must have had something to compare.
  EXPECT_GT(t.agreed, corpus.size() / 8);
  EXPECT_GT(t.addr, 1000u);
  EXPECT_GT(t.opnd, 500u);
  EXPECT_GT(t.rep, 100u);
  printf("%zu candidates, oracles agree on %zu: lengths %zu, address sizes %zu, operand sizes %zu, REP %zu\n",
         corpus.size(), t.agreed, t.length, t.addr, t.opnd, t.rep);
}

INSTANTIATE_TEST_SUITE_P(Modes, InsnDifferential, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Mode64" : "Mode32"; });

}  // namespace
}  // namespace zorva
