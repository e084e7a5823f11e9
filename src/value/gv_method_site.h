// The method cache of a call site: each method op that names its method
// keeps the last sub it resolved, with the class it started from and that
// class's generation, so that a repeated call on the same class skips the
// lookup.  The record hangs off the op: its address is kept in the op's
// target field (the slot), which method ops have no other use for.  It is
// freed with the op, and whatever records are left when the interpreter is
// destroyed are freed with it.
#ifndef ZARN_GV_METHOD_SITE_H
#define ZARN_GV_METHOD_SITE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/mro.h"

// One class a site has seen.
struct MethodSiteEntry {
    HV* stash;            // the invocant's class, or for SUPER the calling package (one count)
    HV* super_stash;      // SUPER's pseudo-package (one count); null for a plain name
    GV* gv;               // the glob the method was found in (one count); null: unused
    U32 gen;              // gv_method_site_generation of stash when resolved
    U32 super_gen;        // the same of super_stash
    U32 gv_cvgen;         // the glob's cvgen then (0: the glob's own sub)
};

// A site calling on objects of two classes by turns keeps both.
constexpr int METHOD_SITE_ENTRIES = 2;

struct MethodSite {
    PADOFFSET* slot;      // the target field of the op this record belongs to
    MethodSite* prev;     // the interpreter's list of records
    MethodSite* next;
    MethodSiteEntry entries[METHOD_SITE_ENTRIES];
    U32 victim;           // the entry a new class replaces next
};

// The stamp a site entry of a lookup that starts in the class must carry
// (the rule in mro.h): a site does not look at the class's own glob, so
// the class's own methods count too.
inline U32 gv_method_site_generation(HV* stash) { return gv_method_cache_generation(stash, true); }

// The entry's sub, while neither class's generation nor the glob moved.
inline CV* gv_method_site_entry_sub(const MethodSiteEntry& e, HV* key) {
    if (key != e.stash || !e.gv || gv_method_site_generation(key) != e.gen) return nullptr;
    if (e.super_stash && gv_method_site_generation(e.super_stash) != e.super_gen) return nullptr;
    GV* gv = e.gv;
    if (!isGV_with_GP(gv) || !GvGP(gv) || GvCVGEN(gv) != e.gv_cvgen) return nullptr;
    CV* cv = GvCV(gv);
    return cv && (CvROOT(cv) || CvISXSUB(cv)) ? cv : nullptr;
}

// The sub cached at the site for a call on the class (for a SUPER site:
// from the current statement's package), or null.
inline CV* gv_method_site_hit(PADOFFSET slot, HV* stash) {
    const MethodSite* site = reinterpret_cast<const MethodSite*>(slot);
    if (!site) return nullptr;
    for (const MethodSiteEntry& e : site->entries) {
        HV* key = e.super_stash ? (ZN_curcop ? ZN_curcop->stash : nullptr) : stash;
        if (CV* cv = gv_method_site_entry_sub(e, key)) return cv;
    }
    return nullptr;
}

// Remembers at the site that a call on stash found the method in gv.  For
// a SUPER call, stash is the calling package and super_stash its
// pseudo-package.  Nothing is kept while the interpreter is being
// destroyed.
ZARN_INTERNAL void gv_method_site_store(PADOFFSET* slot, HV* stash, HV* super_stash, GV* gv);
// Frees the site record of an op that is being freed (its target field).
ZARN_INTERNAL void gv_method_site_release(PADOFFSET* slot);
// Frees every site record left (at interpreter destruction).
ZARN_INTERNAL void gv_method_sites_free_all();
// Starts an empty list for a new interpreter (one not torn down keeps its
// records).
ZARN_INTERNAL void gv_method_sites_forget();
// The SUPER pseudo-package of the current statement's package.
ZARN_INTERNAL HV* gv_current_super_pkg();

#endif
