// Delimiter keywords of file definitions.
#pragma once

#include <cstring>

// The characters a delimiter keyword stands for ("SPACE", "CR", "LF", "EOL", "TAB" and
// "NONE", the last giving the empty text), or null when the word is no such keyword.
// "NULL" is not handled here: reading, writing and comparing each treat it their own way.
inline const char* delim_keyword_chars(const char* word) {
    if (std::strcmp(word, "SPACE") == 0) return " ";
    if (std::strcmp(word, "CR") == 0) return "\r";
    if (std::strcmp(word, "LF") == 0) return "\n";
    if (std::strcmp(word, "EOL") == 0) return "\r\n";
    if (std::strcmp(word, "TAB") == 0) return "\t";
    if (std::strcmp(word, "NONE") == 0) return "";
    return nullptr;
}

inline bool delim_is_null(const char* word) { return std::strcmp(word, "NULL") == 0; }
