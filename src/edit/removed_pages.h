#pragma once
// What leads to pages that left the page tree: after pages are deleted or
// not selected, the outline items, named destinations and links whose
// destination is one of those pages are dropped, so that the document no
// longer offers them and a save that drops unreachable objects does not keep
// the pages alive through them.
//
// A destination leads to a removed page when it is an explicit destination
// (an array, possibly behind /D of a dictionary or behind a reference) whose
// first element refers to the page, or the name of a named destination that
// does. An outline item or link counts by its /Dest, or by the /D of its
// action. Dropped outline items give their place to their surviving
// children; the remaining items are linked again (/First, /Last, /Prev,
// /Next, /Parent, /Count). Link annotations leave the /Annots of the pages
// that remain. Items, names and links that lead elsewhere, or nowhere, stay
// untouched, and nothing is written when nothing leads to a removed page.
//
// Bounded on hostile input: each outline item and name-tree node is visited
// once, outlines 200 levels and name trees 50 levels deep at most. The cost
// is linear in the outline, the name tables and the annotations of the
// remaining pages. Writes go through the store's change set; the caller
// holds the edit mutex.
#include <cstdint>
#include <span>
#include <unordered_set>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::removed_pages {

using NumberSet = std::unordered_set<std::uint32_t>;

// Drops what leads to the pages numbered in `removed`; `remaining` are the
// pages of the tree now. Errors of writing are returned (what was written
// before stays).
core::Status drop_references(core::DocumentStore& store, const NumberSet& removed,
                             std::span<const core::ObjectRef> remaining);

}  // namespace pagewren::edit::removed_pages
