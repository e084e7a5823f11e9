// trawk: text records with a cached number (str.cpp).
#ifndef TRAWK_STR_H
#define TRAWK_STR_H

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------- strings

struct STRBUF {
    char *str_ptr;        // NUL-terminated buffer, null until first used
    double str_nval;      // number, meaningful when str_nok
    int32_t str_cap;      // bytes allocated for str_ptr
    int32_t str_cur;      // bytes of text, without the NUL
    STRBUF *str_link;     // next record while on the free list
    uint8_t str_pok;      // text is valid
    uint8_t str_nok;      // number is valid
};

extern STRBUF *freestrroot;
extern const char Yes[];
extern const char No[];

STRBUF *str_new(int len);
void str_free(STRBUF *str);
void str_set(STRBUF *str, const char *text);
void str_nset(STRBUF *str, const char *bytes, int n);
void str_sset(STRBUF *dst, const STRBUF *src);
void str_numset(STRBUF *str, double value);
char *str_2ptr(STRBUF *str);
void str_cat(STRBUF *str, const char *text);
void str_ncat(STRBUF *str, const char *bytes, int n);
void str_scat(STRBUF *dst, STRBUF *src);
int str_len(STRBUF *str);
STRBUF *str_make(const char *text);
char *str_gets(STRBUF *str, FILE *fp);
void growstr(char **buf, int32_t *cap, int32_t n);

// The record's text, made valid first.
inline char *str_get(STRBUF *str) {
    return str && str->str_pok && str->str_ptr ? str->str_ptr : str_2ptr(str);
}

#endif
