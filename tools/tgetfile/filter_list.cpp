// Filter list parsing and wildcard matching for the chooser kit.
#include "tools/tgetfile/filter_list.h"

namespace {

bool MatchesWildcard(TextView name, TextView wildcard) {
  // Greedy match with one back-tracking point: the last '*' seen.
  std::size_t n = 0, w = 0;
  std::size_t star = TextView::npos, resume = 0;
  while (n < name.size()) {
    if (w < wildcard.size() &&
        (wildcard[w] == u'?' || FoldCase(wildcard[w]) == FoldCase(name[n]))) {
      ++n;
      ++w;
    } else if (w < wildcard.size() && wildcard[w] == u'*') {
      star = w++;
      resume = n;
    } else if (star != TextView::npos) {
      w = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (w < wildcard.size() && wildcard[w] == u'*') ++w;
  return w == wildcard.size();
}

TextView Trim(TextView text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<FileFilter> ParseFilterList(const char16_t* list, std::size_t max_units) {
  std::vector<FileFilter> filters;
  if (list == nullptr) return filters;
  std::vector<Text> texts;
  std::size_t i = 0;
  while (i < max_units && list[i] != u'\0') {
    Text text;
    while (i < max_units && list[i] != u'\0') text.push_back(list[i++]);
    if (i == max_units) break;  // unterminated: the cut text is not trusted
    ++i;
    texts.push_back(std::move(text));
  }
  for (std::size_t k = 0; k + 1 < texts.size(); k += 2) {
    filters.push_back({std::move(texts[k]), std::move(texts[k + 1])});
  }
  return filters;
}

bool MatchesFilter(TextView name, TextView pattern) {
  bool any = false;
  while (true) {
    std::size_t cut = pattern.find(u';');
    TextView wildcard = Trim(pattern.substr(0, cut));
    if (!wildcard.empty()) {
      any = true;
      if (wildcard == u"*.*" || MatchesWildcard(name, wildcard)) return true;
    }
    if (cut == TextView::npos) break;
    pattern.remove_prefix(cut + 1);
  }
  return !any;
}
