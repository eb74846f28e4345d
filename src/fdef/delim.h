// Delimiter keywords of file definitions.
#pragma once

#include <cstring>

// The characters a delimiter keyword stands for ("SPACE", "CR", "LF", "EOL", "TAB" and
// "NONE", the last giving the empty text), or null when the word is no such keyword.
// Every field read or written asks, so the word's first character chooses the one keyword
// it can be. "NULL" is no keyword here (see delim_is_null).
inline const char* delim_keyword_chars(const char* word) {
    const char* keyword;
    const char* chars;
    switch (word[0]) {
    case 'S': keyword = "SPACE", chars = " "; break;
    case 'C': keyword = "CR", chars = "\r"; break;
    case 'L': keyword = "LF", chars = "\n"; break;
    case 'E': keyword = "EOL", chars = "\r\n"; break;
    case 'T': keyword = "TAB", chars = "\t"; break;
    case 'N': keyword = "NONE", chars = ""; break;
    default: return nullptr;
    }
    return std::strcmp(word, keyword) == 0 ? chars : nullptr;
}

inline bool delim_is_null(const char* word) {
    return std::strcmp(word, "NULL") == 0;
}

// The characters of a delimiter word: a keyword's, or the word's own (a literal set).
inline const char* delim_chars(const char* word) {
    const char* keyword = delim_keyword_chars(word);
    return keyword ? keyword : word;
}
