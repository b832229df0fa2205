/*
 * Matches entry names against wildcard patterns. matchesPattern normalizes the pattern, then tries
 * it against the whole name and against each folder path above it. A pattern without '/' is also
 * tried against the last part of each of those paths. wildcardMatch does the
 * character-by-character match. PatternSet keeps a list of patterns and flags each one that has
 * matched a name, so unused can later report the patterns that selected nothing.
 */
#include "tools/bixarc/patterns.h"

namespace bixarc {

namespace {

bool sameCharacter(char a, char b) {
#ifdef _WIN32
  // Only ASCII letters are folded, so bytes of other UTF-8 characters must match exactly.
  if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
  if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
#endif
  return a == b;
}

// '?' takes one whole UTF-8 character: its lead byte and what follows.
size_t characterLength(const std::string& text, size_t at) {
  // Continuation bytes have the form 10xxxxxx; for example, "é" (C3 A9) gives a length of 2.
  size_t next = at + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) next++;
  return next - at;
}

bool wildcardMatch(const std::string& pattern, size_t p, const std::string& name, size_t n) {
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '*') {
      // Every split point from n is tried, shortest first, but the loop never steps past a '/', so
      // "a*" matches "ab" and not "a/b".
      for (size_t rest = n;; rest++) {
        if (wildcardMatch(pattern, p + 1, name, rest)) return true;
        if (rest >= name.size() || name[rest] == '/') return false;
      }
    }
    if (n >= name.size()) return false;
    if (c == '?') {
      if (name[n] == '/') return false;
      n += characterLength(name, n);
    } else {
      if (!sameCharacter(c, name[n])) return false;
      n++;
    }
    p++;
  }
  // Running out of pattern succeeds only if the name is used up too, so "ab" does not match "abc".
  return n == name.size();
}

std::string normalized(std::string pattern) {
#ifdef _WIN32
  // A separator on the Windows command line, as in the names it stands for.
  for (char& c : pattern)
    if (c == '\\') c = '/';
#endif
  while (pattern.compare(0, 2, "./") == 0) pattern.erase(0, 2);
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  return pattern;
}

}  // namespace

bool matchesPattern(const std::string& rawPattern, const std::string& name) {
  std::string pattern = normalized(rawPattern);
  const bool baseNameToo = pattern.find('/') == std::string::npos;
  // The name itself and each folder above it: a folder selects its subtree.
  for (std::string prefix = name;;) {
    size_t slash = prefix.rfind('/');
    std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    if (wildcardMatch(pattern, 0, prefix, 0) || (baseNameToo && wildcardMatch(pattern, 0, base, 0)))
      return true;
    if (slash == std::string::npos) return false;
    prefix.resize(slash);
  }
}

PatternSet::PatternSet(const std::vector<std::string>& patterns)
    : patterns_(patterns), used_(patterns.size(), false) {}

bool PatternSet::matches(const std::string& name) {
  bool any = false;
  for (size_t i = 0; i < patterns_.size(); i++)
    if (matchesPattern(patterns_[i], name)) any = used_[i] = true;
  return any;
}

std::vector<std::string> PatternSet::unused() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < patterns_.size(); i++)
    if (!used_[i]) names.push_back(patterns_[i]);
  return names;
}

}  // namespace bixarc
