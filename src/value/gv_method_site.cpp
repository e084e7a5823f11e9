// Call-site method cache records: made on a site's first resolved call,
// refreshed on later misses, freed with their op or the interpreter.
#include "value/gv_method_site.h"

#include "base/util.h"
#include "interp/interp.h"
#include "value/sv.h"

namespace {

MethodSite* S_sites;  // every live record of the interpreter

void S_drop_refs(MethodSiteEntry& e) {
    SvREFCNT_dec(e.stash);
    SvREFCNT_dec(e.super_stash);
    SvREFCNT_dec(e.gv);
    e = MethodSiteEntry{};
}

void S_drop_all_refs(MethodSite* site) {
    for (MethodSiteEntry& e : site->entries) S_drop_refs(e);
}

MethodSite* S_new_site(PADOFFSET* slot) {
    MethodSite* site = static_cast<MethodSite*>(Zarn_safesyscalloc(1, sizeof(MethodSite)));
    site->slot = slot;
    site->next = S_sites;
    if (S_sites) S_sites->prev = site;
    S_sites = site;
    *slot = reinterpret_cast<PADOFFSET>(site);
    return site;
}

// The entry a lookup for the class goes in: its own, else the next victim.
MethodSiteEntry& S_entry_for(MethodSite* site, HV* stash) {
    for (MethodSiteEntry& e : site->entries)
        if (e.stash == stash) return e;
    MethodSiteEntry& e = site->entries[site->victim];
    site->victim = (site->victim + 1) % METHOD_SITE_ENTRIES;
    return e;
}

}  // namespace

void gv_method_site_store(PADOFFSET* slot, HV* stash, HV* super_stash, GV* gv) {
    if (ZN_dirty || !stash || !gv) return;
    MethodSite* site = *slot ? reinterpret_cast<MethodSite*>(*slot) : S_new_site(slot);
    MethodSiteEntry& e = S_entry_for(site, stash);
    // Take the new counts before dropping the old: they may be the same values.
    SvREFCNT_inc(stash);
    SvREFCNT_inc(super_stash);
    SvREFCNT_inc(gv);
    S_drop_refs(e);
    e.stash = stash;
    e.super_stash = super_stash;
    e.gv = gv;
    e.gen = gv_method_site_generation(stash);
    e.super_gen = super_stash ? gv_method_site_generation(super_stash) : 0;
    e.gv_cvgen = GvCVGEN(gv);
}

void gv_method_site_release(PADOFFSET* slot) {
    MethodSite* site = reinterpret_cast<MethodSite*>(*slot);
    if (!site) return;
    if (site->prev)
        site->prev->next = site->next;
    else
        S_sites = site->next;
    if (site->next) site->next->prev = site->prev;
    *slot = 0;
    // Unlinked first: a count dropped may free ops that have records too.
    S_drop_all_refs(site);
    Zarn_safesysfree(site);
}

void gv_method_sites_free_all() {
    // Unlink everything first: a count dropped here may free an op tree
    // whose own records are in this list.
    MethodSite* site = S_sites;
    S_sites = nullptr;
    for (MethodSite* p = site; p; p = p->next) *p->slot = 0;
    while (site) {
        MethodSite* next = site->next;
        S_drop_all_refs(site);
        Zarn_safesysfree(site);
        site = next;
    }
}

void gv_method_sites_forget() { S_sites = nullptr; }
