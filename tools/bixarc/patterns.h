// Selection of entries by name: the patterns after the archive of extract,
// list and test, and the --exclude patterns of create.
//   '*' any run of characters within one name part, '?' one character;
//   a pattern without '/' is also tried against the base name;
//   a pattern naming a folder selects everything below it.
// Names and patterns are UTF-8 with '/' separators (on Windows '\' in a
// pattern is one too); letter case counts, except on Windows.
#pragma once

#include <string>
#include <vector>

namespace bixarc {

bool matchesPattern(const std::string& pattern, const std::string& name);

class PatternSet {
 public:
  PatternSet() = default;
  explicit PatternSet(const std::vector<std::string>& patterns);

  bool empty() const { return patterns_.empty(); }
  // True when a pattern selects the name; remembers which patterns did.
  bool matches(const std::string& name);
  // The patterns that have selected nothing so far.
  std::vector<std::string> unused() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<bool> used_;
};

}  // namespace bixarc
