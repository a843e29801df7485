// The chooser's file filters: reading the request's list of (description, pattern) pairs and
// matching names against a pattern. No file system or window code here.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/text.h"

struct FileFilter {
  Text description;
  Text pattern;  // one or more wildcards separated by ';'
};

// The kit never trusts a list's end marker alone: a list still open after this many code
// units is cut there.
constexpr std::size_t kMaxFilterListUnits = 32768;

// Pairs of zero-terminated texts (description, pattern) ended by one more zero; nullptr gives
// no filters. A description left without its pattern is dropped.
std::vector<FileFilter> ParseFilterList(const char16_t* list,
                                        std::size_t max_units = kMaxFilterListUnits);

// True when the name matches one of the pattern's ';'-separated wildcards (* any run, ? one
// character), ignoring letter case. "*.*" and "*" match every name, dotted or not, as on the
// phone; an empty pattern matches everything too.
bool MatchesFilter(TextView name, TextView pattern);
