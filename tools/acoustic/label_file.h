// Phone label files of the speech tools: one segment a line, "start_s end_s
// phone", with CMU, festival and flite phone names folded to the
// recognizer's 39 phonemes.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speech/phoneme_recognizer.h"

// The label "-" marks time that is not scored (the evaluation's truth where
// two aligners disagree); only readers that ask for it accept it.
constexpr uint32_t kUnscoredLabel = 0xFF;

struct LabelSegment {
  double start;
  double end;
  uint32_t phoneme;
};

// The phoneme index of a phone name (case and stress digits ignored), or -1.
inline int FoldPhoneLabel(std::string name) {
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '_')) name.pop_back();
  static const char* const kFold[][2] = {
      {"pau", "sil"}, {"h#", "sil"}, {"brth", "sil"}, {"ssil", "sil"}, {"#", "sil"}, {"sp", "sil"},
      {"<sil>", "sil"}, {"ax", "ah"}, {"ao", "aa"}, {"zh", "sh"}, {"axr", "er"}, {"hv", "hh"},
      {"el", "l"}, {"em", "m"}, {"en", "n"}, {"nx", "n"},
  };
  for (const auto& f : kFold)
    if (name == f[0]) name = f[1];
  for (uint32_t p = 0; p < kPhonemeCount; ++p)
    if (name == GetPhonemeName(p)) return int(p);
  return -1;
}

// False when the file cannot be read or a line does not parse; a phone that
// does not fold counts as silence, and so does "-" unless allowUnscored.
inline bool ReadLabelFile(const std::string& path, std::vector<LabelSegment>& out, bool allowUnscored = false) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LabelSegment s;
    std::string phone;
    if (!(fields >> s.start)) continue;  // blank or comment line
    if (!(fields >> s.end >> phone) || !(s.end >= s.start)) return false;
    const int p = FoldPhoneLabel(phone);
    s.phoneme = allowUnscored && phone == "-" ? kUnscoredLabel : p < 0 ? 0 : uint32_t(p);
    out.push_back(s);
  }
  return true;
}

// The phoneme at a time in seconds; silence outside every segment.
inline uint32_t LabelAt(const std::vector<LabelSegment>& labels, double time) {
  size_t lo = 0, hi = labels.size();
  while (lo < hi) {  // first segment ending after time
    const size_t mid = (lo + hi) / 2;
    if (labels[mid].end <= time) lo = mid + 1; else hi = mid;
  }
  return lo < labels.size() && labels[lo].start <= time ? labels[lo].phoneme : 0;
}
