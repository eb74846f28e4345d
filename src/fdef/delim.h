// The words of a field record that reading and writing share: delimiter keywords and the
// flag letters that mean the same in both directions.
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

// Whether the delimiter word is a set of characters, at one of which a field ends: neither
// "NONE" nor "NULL".
inline bool delim_is_set(const char* word) {
    return !delim_is_null(word) && delim_chars(word)[0] != '\0';
}

// The flag letters that mean the same on input and on output, wherever they stand in the
// flag word (an "N" before them drops only the print flags):
//  - "C": a CSV field (RFC 4180) on a text form (CHAR, STR, the four number types) whose
//    delimiter is a set of characters: it ends at exactly one delimiter character (a CR LF
//    is one line end), may be empty, and may be quoted;
//  - "B": a big-endian binary number (BINT, BLONG, BFLOAT, BDOUBLE), its most significant
//    byte first;
//  - "T": a trimmed STR on input, its blanks and tabs at both ends dropped.
struct field_letters {
    bool csv;
    bool big_endian;
    bool trim;
};

inline field_letters field_letters_of(const char* flags) {
    field_letters l{};
    for (const char* p = flags; *p; ++p) {
        l.csv |= *p == 'C';
        l.big_endian |= *p == 'B';
        l.trim |= *p == 'T';
    }
    return l;
}
