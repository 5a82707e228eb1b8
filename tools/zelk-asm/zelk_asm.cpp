/*
 * Assembles line-oriented source text into a byte image that starts with "ZELK". It works in two
 * passes: Line tokenises each source line, records labels at the current code size, stores
 * directives as declarations, and sizes each code line without resolving anything. Finish then
 * writes the header, variable table, behaviour and entry tables, the code (with labels and names
 * resolved) and, for version 2, a name table, ending with 0xFF. Because sizes never depend on
 * labels, code may refer to labels and variables declared later in the file. AssembleZelk calls
 * Line for every line before Finish and turns any AsmError into a message prefixed with the line
 * held in m_line.
 */
#include "zelk_asm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

// Decides both the operand's byte count in SizeOf and its encoding in Emit: None adds nothing, F32
// four bytes, U8 one, String a length byte plus text, Marker three 16-bit values, and every other
// kind one 16-bit value.
enum class OperandKind { None, F32, U8, Variable, Local, JumpLabel, KeyLabel, Behaviour, String, Marker };

// One row of kMnemonics; FindMnemonic compares name case-insensitively, and Emit writes opcode
// followed by the operand chosen by operand.
struct Mnemonic {
  const char* name;
  uint8_t opcode;
  OperandKind operand;
};

// JumpLabel offsets count from the operand's first byte, KeyLabel offsets
// from the byte after the operand, as the machine reads them.
constexpr Mnemonic kMnemonics[] = {
    {"nop", 0x00, OperandKind::None},        {"neg", 0x01, OperandKind::None},
    {"add", 0x02, OperandKind::None},        {"sub", 0x03, OperandKind::None},
    {"mul", 0x04, OperandKind::None},        {"div", 0x05, OperandKind::None},
    {"sqrt", 0x06, OperandKind::None},       {"abs", 0x07, OperandKind::None},
    {"sin", 0x08, OperandKind::None},        {"cos", 0x09, OperandKind::None},
    {"tan", 0x0a, OperandKind::None},        {"asin", 0x0b, OperandKind::None},
    {"acos", 0x0c, OperandKind::None},       {"atan", 0x0d, OperandKind::None},
    {"exp", 0x0e, OperandKind::None},        {"ln", 0x0f, OperandKind::None},
    {"rand", 0x10, OperandKind::None},       {"noise", 0x11, OperandKind::None},
    {"sigmoid", 0x12, OperandKind::None},    {"dsigmoid", 0x13, OperandKind::None},
    {"fractal4", 0x15, OperandKind::None},   {"fractal8", 0x16, OperandKind::None},
    {"fractal16", 0x17, OperandKind::None},  {"mod", 0x18, OperandKind::None},
    {"clamp", 0x1c, OperandKind::None},      {"deg", 0x1d, OperandKind::None},
    {"rad", 0x1e, OperandKind::None},        {"not", 0x20, OperandKind::None},
    {"and", 0x21, OperandKind::None},        {"or", 0x22, OperandKind::None},
    {"chance", 0x23, OperandKind::None},     {"changed", 0x24, OperandKind::None},
    {"set", 0x28, OperandKind::None},        {"addto", 0x29, OperandKind::None},
    {"subfrom", 0x2a, OperandKind::None},    {"mulby", 0x2b, OperandKind::None},
    {"divby", 0x2c, OperandKind::None},      {"push", 0x40, OperandKind::F32},
    {"pushb", 0x41, OperandKind::U8},        {"ref", 0x42, OperandKind::Variable},
    {"lref", 0x43, OperandKind::Local},      {"load", 0x44, OperandKind::Variable},
    {"lload", 0x45, OperandKind::Local},     {"interp", 0x60, OperandKind::KeyLabel},
    {"rinterp", 0x61, OperandKind::KeyLabel},{"key", 0x64, OperandKind::KeyLabel},
    {"val", 0x65, OperandKind::None},        {"interpend", 0x66, OperandKind::None},
    {"ramp", 0x67, OperandKind::Variable},   {"randramp", 0x68, OperandKind::Variable},
    {"curve", 0x74, OperandKind::String},    {"query", 0x75, OperandKind::None},
    {"event", 0x76, OperandKind::String},    {"gt", 0x80, OperandKind::None},
    {"lt", 0x81, OperandKind::None},         {"ge", 0x82, OperandKind::None},
    {"le", 0x83, OperandKind::None},         {"eq", 0x84, OperandKind::None},
    {"emit1", 0x8c, OperandKind::None},      {"emit2", 0x8d, OperandKind::None},
    {"emit3", 0x8e, OperandKind::None},      {"jmp", 0xe0, OperandKind::JumpLabel},
    {"jf", 0xe1, OperandKind::JumpLabel},    {"stop", 0xe6, OperandKind::None},
    {"bstart", 0xf0, OperandKind::Behaviour},{"bfade", 0xf1, OperandKind::Behaviour},
    {"bstop", 0xf3, OperandKind::Behaviour}, {"selfstart", 0xf5, OperandKind::None},
    {"selfkill", 0xf6, OperandKind::None},   {"selfstop", 0xf8, OperandKind::None},
    {"bactive", 0xfa, OperandKind::Behaviour},{"printf", 0xfc, OperandKind::String},
    {"print", 0xfd, OperandKind::String},    {"marker", 0xfe, OperandKind::Marker},
    {"printv", 0xff, OperandKind::None},
};

// The only exception AssembleZelk catches; any other exception type passes out of it unchanged.
struct AsmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being [[noreturn]] lets lookups such as VariableIndex end in a call to Throw without a return
// statement.
[[noreturn]] void Throw(const std::string& what) { throw AsmError(what); }

// quoted separates "5" from 5: Number rejects quoted tokens, and labels and directives are
// recognised only when unquoted.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits on space, tab, CR and comma, and drops everything from an unquoted ';' or '#'; for
// example `push 1.5, ; x` gives the tokens push and 1.5.
std::vector<Token> Tokenise(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      ++i;
    } else if (c == ';' || c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      for (++i;; ++i) {
        if (i >= line.size()) Throw("unterminated string");
        char d = line[i];
        if (d == '"') break;
        if (d == '\\') {
          if (++i >= line.size()) Throw("unterminated string");
          d = line[i] == 'n' ? '\n' : line[i] == 't' ? '\t' : line[i] == '0' ? '\0' : line[i];
        }
        t.text += d;
      }
      // Skips the closing quote so the next scan starts after the string.
      ++i;
      tokens.push_back(std::move(t));
    } else {
      Token t;
      while (i < line.size() && !std::strchr(" \t\r,;#\"", line[i])) t.text += line[i++];
      tokens.push_back(std::move(t));
    }
  }
  return tokens;
}

// Folds ASCII letters only, with no dependence on locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Accepts nan, inf, +inf and -inf in any case, hex integers written 0x or -0x (read by strtoll in
// base 16), and otherwise anything strtod reads; "0x1F" gives 31 and "-0x10" gives -16.
std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const std::string t = Lower(text);
  if (t == "nan") return std::nan("");
  if (t == "inf" || t == "+inf") return HUGE_VAL;
  if (t == "-inf") return -HUGE_VAL;
  char* end = nullptr;
  double v;
  if (t.size() > 2 && (t.rfind("0x", 0) == 0 || t.rfind("-0x", 0) == 0))
    v = static_cast<double>(std::strtoll(text.c_str(), &end, 16));
  else
    v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "1.5f" or "12abc" gives nullopt rather than a partial
  // value.
  if (!end || *end != 0) return std::nullopt;
  return v;
}

double Number(const Token& token) {
  auto v = ParseNumber(token.text);
  if (!v || token.quoted) Throw("expected a number, got '" + token.text + "'");
  return *v;
}

// Requires a whole number within low..high, checked in double; NaN fails the floor test and
// infinities fail the range test, so Integer("300", 0, 255) and Integer("1.5", 0, 9) both throw.
int64_t Integer(const Token& token, int64_t low, int64_t high) {
  const double v = Number(token);
  if (v != std::floor(v) || v < static_cast<double>(low) || v > static_cast<double>(high))
    Throw("'" + token.text + "' is not an integer in " + std::to_string(low) + ".." + std::to_string(high));
  return static_cast<int64_t>(v);
}

// Appends little-endian values; bits above the written width are dropped, so a negative value from
// Integer comes out in two's complement, e.g. -1 through U16 gives ff ff.
class CWriter {
public:
  std::vector<uint8_t> bytes;
  void U8(uint64_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16(uint64_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint64_t v) {
    U16(v);
    U16(v >> 16);
  }
  // Narrows the double to float first, then writes the float's 32 bits low byte first.
  void F32(double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  // One length byte followed by the raw bytes, with no terminator, which caps strings at 255
  // bytes.
  void String(const std::string& s) {
    if (s.size() > 255) Throw("string longer than 255 bytes");
    U8(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

// flags 0x80 means blend (lower, upper, mode, category, kind and target are written), 0x20 means
// initial is written, and 0x40 marks ramped; kind is 1 unless set.
struct VariableDecl {
  std::string name;
  uint8_t flags = 0;
  double lower = 0, upper = 0, initial = 0;
  uint8_t mode = 0, kind = 1;
  std::string category, target;
};

struct EntryDecl {
  std::string name, label;
  uint16_t locals = 0;
  // Source line of the declaration, restored into m_line by Finish so a bad label is reported
  // where the entry was declared.
  int line = 0;
};

// One code line after parsing; its bytes are produced once labels are known.
struct CodeItem {
  int line = 0;
  std::vector<Token> tokens;  // mnemonic first
  // Relative to the first code byte; Emit adds codeBase to make it absolute.
  uint32_t offset = 0;        // within the code
  // Computed in Line by SizeOf and must equal what Emit writes, or every later label offset is
  // wrong.
  uint32_t size = 0;
};

class CAssembler {
public:
  void Line(int number, const std::string& text);
  std::vector<uint8_t> Finish();
  int CurrentLine() const { return m_line; }

private:
  void Directive(const std::vector<Token>& t);
  void Variable(const std::vector<Token>& t);
  EntryDecl Entry(const std::vector<Token>& t);
  uint32_t SizeOf(const std::vector<Token>& t) const;
  void Emit(CWriter& w, const CodeItem& item, uint32_t codeBase) const;
  int64_t VariableIndex(const Token& t) const;
  int64_t BehaviourIndex(const Token& t) const;
  uint32_t LabelOffset(const std::string& name) const;

  // Line reported in errors; set by Line while reading and by Finish while emitting each entry and
  // code item.
  int m_line = 0;
  // Defaults to 2; only version 2 adds the code-size field and the name-table section.
  int m_version = 2;
  std::vector<VariableDecl> m_variables;
  std::vector<EntryDecl> m_behaviours, m_entries;
  // Empty optional means no .names was given (flag byte 1 in the output); an empty list still
  // writes flag 0 and a zero count.
  std::optional<std::vector<std::string>> m_names;
  std::vector<CodeItem> m_code;
  // Label name to code offset, matched case-sensitively, unlike variable and behaviour names.
  std::map<std::string, uint32_t> m_labels;
  uint32_t m_codeSize = 0;
};

const Mnemonic* FindMnemonic(const std::string& name) {
  const std::string lower = Lower(name);
  for (const Mnemonic& m : kMnemonics)
    if (lower == m.name) return &m;
  return nullptr;
}

void CAssembler::Line(int number, const std::string& text) {
  m_line = number;
  std::vector<Token> tokens = Tokenise(text);
  // Strips any number of leading "name:" labels, so `a: b: nop` gives both labels the offset of
  // nop; a lone ":" is not a label.
  while (!tokens.empty() && !tokens[0].quoted && tokens[0].text.size() > 1 && tokens[0].text.back() == ':') {
    const std::string label = tokens[0].text.substr(0, tokens[0].text.size() - 1);
    if (!m_labels.emplace(label, m_codeSize).second) Throw("label '" + label + "' defined twice");
    tokens.erase(tokens.begin());
  }
  if (tokens.empty()) return;
  // Data pseudo-ops (.byte, .s16, .f32, .string and anything starting with .u) fall through as
  // code items; every other dot word is a directive and adds no code bytes.
  if (tokens[0].text[0] == '.' && !tokens[0].quoted && Lower(tokens[0].text) != ".byte" &&
      Lower(tokens[0].text).rfind(".u", 0) != 0 && Lower(tokens[0].text) != ".s16" &&
      Lower(tokens[0].text) != ".f32" && Lower(tokens[0].text) != ".string") {
    Directive(tokens);
    return;
  }
  CodeItem item;
  item.line = number;
  item.tokens = std::move(tokens);
  item.offset = m_codeSize;
  item.size = SizeOf(item.tokens);
  m_codeSize += item.size;
  // Caps the code total at 0x7fffffff bytes, checked after each item is added.
  if (m_codeSize > 0x7fffffff) Throw("code too large");
  m_code.push_back(std::move(item));
}

void CAssembler::Directive(const std::vector<Token>& t) {
  const std::string d = Lower(t[0].text);
  if (d == ".version") {
    if (t.size() != 2) Throw(".version takes one number");
    m_version = static_cast<int>(Integer(t[1], -0x7fffffff, 0x7fffffff));
  } else if (d == ".var") {
    Variable(t);
  } else if (d == ".behaviour" || d == ".behavior") {
    m_behaviours.push_back(Entry(t));
  } else if (d == ".entry") {
    m_entries.push_back(Entry(t));
  } else if (d == ".names") {
    // A later .names replaces an earlier list rather than extending it.
    m_names.emplace();
    for (size_t i = 1; i < t.size(); ++i) m_names->push_back(t[i].text);
    if (m_names->size() > 255) Throw("more than 255 names");
  } else {
    Throw("unknown directive '" + t[0].text + "'");
  }
}

// Attributes come in any order after the name and later ones overwrite earlier values; `.var speed
// blend 0 1 mode 2 init 0.5` gives flags 0x80|0x20 = 0xA0, lower 0, upper 1, mode 2, initial 0.5.
void CAssembler::Variable(const std::vector<Token>& t) {
  if (t.size() < 2) Throw(".var needs a name");
  VariableDecl v;
  v.name = t[1].text;
  bool blendDetail = false;
  for (size_t i = 2; i < t.size(); ++i) {
    const std::string key = Lower(t[i].text);
    auto arg = [&](size_t n) -> const Token& {
      if (i + n >= t.size()) Throw("'" + key + "' needs a value");
      return t[i + n];
    };
    if (key == "blend") {
      v.flags |= 0x80;
      v.lower = Number(arg(1));
      v.upper = Number(arg(2));
      i += 2;
    } else if (key == "mode") {
      v.mode = static_cast<uint8_t>(Integer(arg(1), 0, 255));
      blendDetail = true;
      ++i;
    } else if (key == "kind") {
      v.kind = static_cast<uint8_t>(Integer(arg(1), 0, 255));
      blendDetail = true;
      ++i;
    } else if (key == "category") {
      v.category = arg(1).text;
      blendDetail = true;
      ++i;
    } else if (key == "target") {
      v.target = arg(1).text;
      blendDetail = true;
      ++i;
    } else if (key == "ramped") {
      v.flags |= 0x40;
    } else if (key == "init") {
      v.flags |= 0x20;
      v.initial = Number(arg(1));
      ++i;
    } else if (key == "flags") {
      // Raw bits are ORed into those already set by blend, ramped or init, never clearing them.
      v.flags |= static_cast<uint8_t>(Integer(arg(1), 0, 255));
      ++i;
    } else {
      Throw("unknown variable attribute '" + t[i].text + "'");
    }
  }
  // These fields are written only inside the blend record, so they would be silently lost without
  // the blend flag.
  if (blendDetail && !(v.flags & 0x80)) Throw("mode, kind, category and target need 'blend LOW HIGH'");
  // Keeps the count within the 16-bit count field written by Finish.
  if (m_variables.size() >= 0xffff) Throw("too many variables");
  m_variables.push_back(std::move(v));
}

// Accepts NAME LABEL or NAME LABEL locals N; the label is only looked up in Finish, once every
// label is known.
EntryDecl CAssembler::Entry(const std::vector<Token>& t) {
  EntryDecl e;
  e.line = m_line;
  if (t.size() != 3 && !(t.size() == 5 && Lower(t[3].text) == "locals"))
    Throw(t[0].text + " takes NAME LABEL [locals N]");
  e.name = t[1].text;
  e.label = t[2].text;
  if (t.size() == 5) e.locals = static_cast<uint16_t>(Integer(t[4], 0, 0xffff));
  return e;
}

// Returns an item's byte size without resolving names or labels, so it can run during Line; it
// checks only the operand count, leaving value checks to Emit. For example `interp lbl` is 3
// bytes, `print "hi"` 4, `marker 1 2 3` 7, and `.string "ab" "c"` 3 + 2 = 5.
uint32_t CAssembler::SizeOf(const std::vector<Token>& t) const {
  const std::string m = Lower(t[0].text);
  const size_t args = t.size() - 1;
  auto expect = [&](size_t n) {
    if (args != n) Throw("'" + t[0].text + "' takes " + std::to_string(n) + " operand(s)");
  };
  if (m == ".byte") return static_cast<uint32_t>(args);
  if (m == ".u16" || m == ".s16") return static_cast<uint32_t>(2 * args);
  if (m == ".u32" || m == ".f32") return static_cast<uint32_t>(4 * args);
  if (m == ".string") {
    uint32_t n = 0;
    for (size_t i = 1; i < t.size(); ++i) n += 1 + static_cast<uint32_t>(t[i].text.size());
    return n;
  }
  if (m == "op") {
    expect(1);
    return 1;
  }
  const Mnemonic* mn = FindMnemonic(m);
  if (!mn) Throw("unknown instruction '" + t[0].text + "'");
  switch (mn->operand) {
    case OperandKind::None: expect(0); return 1;
    case OperandKind::F32: expect(1); return 5;
    case OperandKind::U8: expect(1); return 2;
    // One opcode byte, one length byte and the text; strings over 255 bytes are rejected later by
    // CWriter::String.
    case OperandKind::String: expect(1); return 2 + static_cast<uint32_t>(t[1].text.size());
    case OperandKind::Marker: expect(3); return 7;
    default: expect(1); return 3;
  }
}

// An unquoted number is taken as the index directly, in 0..0xffff, without checking it against the
// declared variables; otherwise the first variable whose name matches case-insensitively wins.
int64_t CAssembler::VariableIndex(const Token& t) const {
  if (!t.quoted && ParseNumber(t.text)) return Integer(t, 0, 0xffff);
  for (size_t i = 0; i < m_variables.size(); ++i)
    if (Lower(m_variables[i].name) == Lower(t.text)) return static_cast<int64_t>(i);
  Throw("unknown variable '" + t.text + "'");
}

// Same rules as VariableIndex, applied to the names from .behaviour declarations.
int64_t CAssembler::BehaviourIndex(const Token& t) const {
  if (!t.quoted && ParseNumber(t.text)) return Integer(t, 0, 0xffff);
  for (size_t i = 0; i < m_behaviours.size(); ++i)
    if (Lower(m_behaviours[i].name) == Lower(t.text)) return static_cast<int64_t>(i);
  Throw("unknown behaviour '" + t.text + "'");
}

uint32_t CAssembler::LabelOffset(const std::string& name) const {
  auto it = m_labels.find(name);
  if (it == m_labels.end()) Throw("unknown label '" + name + "'");
  return it->second;
}

// Writes exactly the bytes SizeOf counted for the item, now checking operand values and resolving
// names and labels.
void CAssembler::Emit(CWriter& w, const CodeItem& item, uint32_t codeBase) const {
  const auto& t = item.tokens;
  const std::string m = Lower(t[0].text);
  if (m == ".byte") {
    // The range -128..255 lets one directive hold signed or unsigned bytes; the same holds for the
    // 16- and 32-bit forms below.
    for (size_t i = 1; i < t.size(); ++i) w.U8(static_cast<uint64_t>(Integer(t[i], -128, 255)));
  } else if (m == ".u16" || m == ".s16") {
    for (size_t i = 1; i < t.size(); ++i) w.U16(static_cast<uint64_t>(Integer(t[i], -32768, 65535)));
  } else if (m == ".u32") {
    for (size_t i = 1; i < t.size(); ++i) w.U32(static_cast<uint64_t>(Integer(t[i], -0x80000000LL, 0xffffffffLL)));
  } else if (m == ".f32") {
    for (size_t i = 1; i < t.size(); ++i) w.F32(Number(t[i]));
  } else if (m == ".string") {
    for (size_t i = 1; i < t.size(); ++i) w.String(t[i].text);
  } else if (m == "op") {
    w.U8(static_cast<uint64_t>(Integer(t[1], 0, 255)));
  } else {
    const Mnemonic* mn = FindMnemonic(m);
    w.U8(mn->opcode);
    switch (mn->operand) {
      case OperandKind::None: break;
      case OperandKind::F32: w.F32(Number(t[1])); break;
      case OperandKind::U8: w.U8(static_cast<uint64_t>(Integer(t[1], 0, 255))); break;
      case OperandKind::Variable: w.U16(static_cast<uint64_t>(VariableIndex(t[1]))); break;
      case OperandKind::Local: w.U16(static_cast<uint64_t>(Integer(t[1], 0, 0xffff))); break;
      case OperandKind::Behaviour: w.U16(static_cast<uint64_t>(BehaviourIndex(t[1]))); break;
      case OperandKind::String: w.String(t[1].text); break;
      case OperandKind::Marker:
        for (int i = 1; i <= 3; ++i) w.U16(static_cast<uint64_t>(Integer(t[i], 0, 0xffff)));
        break;
      case OperandKind::JumpLabel:
      case OperandKind::KeyLabel: {
        // "@N" writes the raw offset N; a label is turned into an offset.
        int64_t offset;
        // "@N" bypasses label lookup and writes N as the offset unchanged, limited to the signed
        // 16-bit range.
        if (!t[1].quoted && !t[1].text.empty() && t[1].text[0] == '@') {
          offset = Integer(Token{t[1].text.substr(1), false}, -32768, 32767);
        } else {
          // Example: with codeBase 40 and item.offset 10 the opcode is at 50 and the operand at
          // 51; jmp to a label at code offset 4 (absolute 44) writes 44 - 51 = -7, while key to
          // the same label measures from 53 and writes -9.
          const int64_t operandAt = codeBase + item.offset + 1;
          const int64_t base = mn->operand == OperandKind::JumpLabel ? operandAt : operandAt + 2;
          offset = codeBase + static_cast<int64_t>(LabelOffset(t[1].text)) - base;
          if (offset < -32768 || offset > 32767) Throw("jump to '" + t[1].text + "' is too far");
        }
        w.U16(static_cast<uint64_t>(offset));
        break;
      }
    }
  }
}

// Output order: "ZELK", version, a zero u16, variable count and records, the behaviour table then
// the entry table (each a zero u16, a count and name/start/locals records), the code size for
// version 2, the code, the version 2 name section, and a final 0xFF.
std::vector<uint8_t> CAssembler::Finish() {
  if (m_entries.size() > 0xffff || m_behaviours.size() > 0xffff) Throw("too many entries");
  CWriter w;
  w.bytes = {'Z', 'E', 'L', 'K'};
  w.U32(static_cast<uint32_t>(m_version));
  w.U16(0);
  w.U16(m_variables.size());
  for (const VariableDecl& v : m_variables) {
    w.U8(v.flags);
    w.String(v.name);
    if (v.flags & 0x80) {
      w.F32(v.lower);
      w.F32(v.upper);
      w.U8(v.mode);
      w.String(v.category);
      w.U8(v.kind);
      w.String(v.target);
    }
    if (v.flags & 0x20) w.F32(v.initial);
  }
  // Entry starts are absolute, so the tables' size decides where code begins.
  uint32_t tables = 8;
  for (const auto* list : {&m_behaviours, &m_entries})
    for (const EntryDecl& e : *list) tables += 1 + static_cast<uint32_t>(e.name.size()) + 4;
  // Computed before the tables are written because their start fields depend on it; version 2 adds
  // the 4-byte code-size field that precedes the code.
  const uint32_t codeBase = static_cast<uint32_t>(w.bytes.size()) + tables + (m_version == 2 ? 4 : 0);
  for (const auto* list : {&m_behaviours, &m_entries}) {
    w.U16(0);
    w.U16(list->size());
    for (const EntryDecl& e : *list) {
      m_line = e.line;
      const uint64_t start = codeBase + static_cast<uint64_t>(LabelOffset(e.label));
      // Entry starts are stored in 16 bits, so code reached by any entry must start within the
      // first 64 KiB of the image.
      if (start > 0xffff) Throw("entry '" + e.name + "' starts beyond 64 KiB");
      w.String(e.name);
      w.U16(start);
      w.U16(e.locals);
    }
  }
  if (m_version == 2) w.U32(m_codeSize);
  for (const CodeItem& item : m_code) {
    m_line = item.line;
    Emit(w, item, codeBase);
  }
  if (m_version == 2) {
    // Flag byte 0 means a name table follows; 1 means none was declared.
    w.U8(m_names ? 0 : 1);
    if (m_names) {
      w.U8(m_names->size());
      for (const std::string& n : *m_names) w.String(n);
    }
  }
  w.U8(0xFF);
  return std::move(w.bytes);
}

}  // namespace

// Lines are numbered from 1; out is cleared first and assigned only on success, so it stays empty
// on failure, and error is written only when false is returned.
bool AssembleZelk(const std::string& source, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  CAssembler assembler;
  std::istringstream lines(source);
  std::string line;
  int number = 0;
  try {
    while (std::getline(lines, line)) assembler.Line(++number, line);
    out = assembler.Finish();
    return true;
  } catch (const AsmError& e) {
    // The failing line is the one being read, or the one Finish was emitting.
    error = "line " + std::to_string(assembler.CurrentLine()) + ": " + e.what();
    return false;
  }
}
