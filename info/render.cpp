// Facts as lines for people and as a JSON object.
#include <cstdio>
#include <cstring>

#include "info/info.h"

namespace {

// Output cut to the room there is, counting all it would take.
struct Out {
  // Where the next byte goes. It is not touched when the size is 0, so a caller can measure a
  // rendering without a buffer.
  char* at;
  size_t room;  // bytes left, the terminating 0's included
  size_t length = 0;
};

void put(Out* out, const char* bytes, size_t count) {
  // One byte is held back for the terminating 0, and the test also keeps room - 1 from wrapping at
  // 0. With size 5, six bytes store four and leave room 1; later calls only add to length.
  if (out->room > 1) {
    const size_t fits = count < out->room - 1 ? count : out->room - 1;
    std::memcpy(out->at, bytes, fits);
    out->at += fits;
    out->room -= fits;
  }
  out->length += count;
}
void put(Out* out, const char* text) { put(out, text, std::strlen(text)); }
void put_number(Out* out, uint64_t value) {
  // The largest 64-bit value has 20 digits, which with the terminating 0 fits.
  char digits[24];
  put(out, digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value))));
}
size_t finish(Out* out) {
  if (out->room > 0) *out->at = '\0';
  return out->length;
}

// Bytes of a UTF-8 sequence that starts at text, or 0 when none does.
size_t utf8_sequence(const uint8_t* text, size_t room) {
  const uint8_t lead = text[0];
  size_t length = 0;
  uint32_t smallest = 0;
  // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong ones, and
  // 0xF5 upwards would pass U+10FFFF; all of these give 0. smallest is the first code that needs
  // the length.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, smallest = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, smallest = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, smallest = 0x10000;
  else return 0;
  if (length > room) return 0;
  // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07. E2 82 AC starts with 2, then
  // becomes 0x82 and 0x20AC.
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (text[i] & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // Turns away what the lead byte alone cannot: E0 80 80 is overlong, ED A0 80 is the surrogate
  // U+D800, and F4 90 80 80 is 0x110000.
  return code >= smallest && code <= 0x10FFFF && !surrogate ? length : 0;
}

// A JSON string: control characters escaped, and a byte that is no part of
// UTF-8 (a file name may hold any) as U+FFFD, so that any reader takes it.
void put_string(Out* out, const char* text, size_t count) {
  put(out, "\"");
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  // No step in the header: each path moves i itself, by one byte or by a whole sequence.
  for (size_t i = 0; i < count;) {
    const uint8_t c = bytes[i];
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      put(out, escaped, 2);
    } else if (c == '\n') {
      put(out, "\\n");
    } else if (c < 0x20) {
      char escaped[8];
      put(out, escaped, static_cast<size_t>(std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{c})));
    } else if (c >= 0x80) {
      const size_t length = utf8_sequence(bytes + i, count - i);
      if (length == 0) {
        put(out, "\\ufffd");
        // Skips just the one bad byte, so a quote after a broken sequence is still seen and
        // escaped.
        ++i;
        continue;
      }
      put(out, text + i, length);
      i += length;
      continue;
    } else {
      put(out, text + i, 1);
    }
    ++i;
  }
  put(out, "\"");
}
void put_string(Out* out, const char* text) { put_string(out, text, std::strlen(text)); }

void put_label(Out* out, const char* key) {
  for (const char* c = key; *c != '\0'; ++c) put(out, *c == '_' ? " " : c, 1);
}

}  // namespace

// A cut rendering may end inside a string or an escape, so the output is whole JSON only if the
// returned length is below size.
size_t facts_json(const char* name, const Facts& facts, char* at, size_t size) {
  Out out{at, size};
  put(&out, "{\"file\": ");
  put_string(&out, name);
  for (uint32_t i = 0; i < facts.count; ++i) {
    const Fact& fact = facts.items[i];
    // Only neighbouring entries are joined, so a key's entries must stand together in the facts;
    // otherwise the key would appear twice in the object.
    const bool list_goes_on = i > 0 && fact.kind == FactKind::entry && facts.items[i - 1].kind == FactKind::entry &&
                              std::strcmp(facts.items[i - 1].key, fact.key) == 0;
    if (list_goes_on) {
      put(&out, ", ");
    } else {
      // The list before ends here, whether a plain fact or an entry of another key follows. The
      // comma after it needs no condition, as "file" comes first.
      if (i > 0 && facts.items[i - 1].kind == FactKind::entry) put(&out, "]");
      put(&out, ", ");
      put_string(&out, fact.key);
      put(&out, fact.kind == FactKind::entry ? ": [" : ": ");
    }
    switch (fact.kind) {
      case FactKind::number: put_number(&out, fact.number); break;
      case FactKind::text: put_string(&out, fact.text); break;
      case FactKind::entry:
        put(&out, "{\"tag\": ");
        put_string(&out, fact.text);
        put(&out, ", \"offset\": ");
        put_number(&out, fact.number);
        put(&out, "}");
        break;
    }
  }
  // A list that ends the facts has no following fact to close it.
  if (facts.count > 0 && facts.items[facts.count - 1].kind == FactKind::entry) put(&out, "]");
  put(&out, "}");
  return finish(&out);
}

size_t facts_text(const char* name, const Facts& facts, char* at, size_t size) {
  Out out{at, size};
  put(&out, name);
  put(&out, ":");
  // The format goes on the heading line and is skipped in the loop; without one the heading is the
  // name and a colon.
  if (const Fact* format = find_fact(facts, "format")) {
    put(&out, " ");
    put(&out, format->text);
  }
  for (uint32_t i = 0; i < facts.count; ++i) {
    const Fact& fact = facts.items[i];
    if (std::strcmp(fact.key, "format") == 0) continue;
    const bool list_goes_on = i > 0 && fact.kind == FactKind::entry && facts.items[i - 1].kind == FactKind::entry &&
                              std::strcmp(facts.items[i - 1].key, fact.key) == 0;
    if (list_goes_on) {
      put(&out, ", ");
    } else {
      put(&out, "\n  ");
      put_label(&out, fact.key);
      put(&out, ": ");
    }
    if (fact.kind == FactKind::number) {
      put_number(&out, fact.number);
      continue;
    }
    // Text facts and entries both print their text here, and an entry then adds its offset.
    put(&out, fact.text);
    if (fact.kind == FactKind::entry) {
      put(&out, " at ");
      put_number(&out, fact.number);
    }
  }
  put(&out, "\n");
  return finish(&out);
}

size_t error_json(const char* name, const char* message, char* at, size_t size) {
  Out out{at, size};
  put(&out, "{\"file\": ");
  put_string(&out, name);
  put(&out, ", \"error\": ");
  // Without its last line break, which a line of its own needs and a string does not.
  const size_t length = std::strlen(message);
  // Drops one line break at most; any others are escaped by put_string. The length test keeps an
  // empty message from being read before its start.
  const size_t kept = length > 0 && message[length - 1] == '\n' ? length - 1 : length;
  put_string(&out, message, kept);
  put(&out, "}");
  return finish(&out);
}
