// A digest list as hashpin reads it: its lines told apart by hashpin's own
// reader (the input streams' text mode and line pieces, classify_list_line),
// kept in their order, for the checks of a list in parts, audits and
// comparisons.
#pragma once

#include <cstdint>

#include "digest/md5.h"
#include "tree/memory.h"

namespace tree {

// The lines of a list that something is said of: entries, and the lines
// whose report hashpin gives in their place.
enum class line_role : std::uint8_t {
    entry,         // a digest, a marker and a name that hashpin checks
    unrecognized,  // a bad mode marker: text is the line (up to a NUL, as hashpin writes it)
    name_too_long, // an entry whose name hashpin cannot check: digest, marker and name kept
};

struct list_item {
    line_role role;
    char marker;       // ' ' text mode, '*' binary mode (entries and names too long)
    bool line_feed;    // the line ended in one (all but an unended last line)
    md5_digest digest; // entries and names too long
    text_ref text;     // the name, or the line
};

struct list_lines {
    name_store names;
    growing<list_item> items;
    growing<std::uint32_t> entries; // the items that are entries, in order
    bool failed = false;            // a read failed before the end: the list ends there
    bool opened = false;            // the list could be opened
};

// Reads the list named (standard input when null) into lines. False when it
// cannot be opened, with errno set to the cause (hashpin's four).
bool read_list(const char* name, list_lines& lines);

} // namespace tree
