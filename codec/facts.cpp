// The list of facts a file tells.
#include <cstdio>
#include <cstring>

#include "codec/codec.h"

namespace {

// Appends facts to a fixed array in the order they are told and looks them up by key. Each add
// function claims its entry here, and a full list yields null, so the fact is dropped without an
// error.
Fact* next_fact(Facts* facts, const char* key, FactKind kind) {
  if (facts->count == FACTS_MAX) return nullptr;
  Fact* fact = &facts->items[facts->count++];
  fact->key = key;
  fact->kind = kind;
  // Both values are cleared because a number or text fact sets only one.
  fact->number = 0;
  fact->text[0] = '\0';
  return fact;
}

}  // namespace

void add_number(Facts* facts, const char* key, uint64_t value) {
  if (Fact* fact = next_fact(facts, key, FactKind::number)) fact->number = value;
}

void add_text(Facts* facts, const char* key, const char* text) {
  // At most 31 characters and the terminator are kept.
  if (Fact* fact = next_fact(facts, key, FactKind::text)) std::snprintf(fact->text, sizeof fact->text, "%s", text);
}

void add_entry(Facts* facts, const char* key, const char* tag, uint64_t offset) {
  if (Fact* fact = next_fact(facts, key, FactKind::entry)) {
    std::snprintf(fact->text, sizeof fact->text, "%s", tag);
    fact->number = offset;
  }
}

const Fact* find_fact(const Facts& facts, const char* key) {
  for (uint32_t i = 0; i < facts.count; ++i) {
    // Keys are compared by content; of duplicates, the first added wins.
    if (std::strcmp(facts.items[i].key, key) == 0) return &facts.items[i];
  }
  return nullptr;
}
