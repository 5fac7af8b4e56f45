#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "perisvc/core/json_value.h"

namespace {

[[noreturn]] void die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "json_parse_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

// Whatever parses must serialise to valid text that reads back to the same
// text; copies must match; raw JSON must accept exactly what the parser does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);

  JsonValue doc;
  bool parsed = doc.parse(text, size);
  if (parsed) {
    std::string once = doc.serialize();
    JsonValue again;
    if (!again.parse(once)) die("serialised text does not parse", once + "\n" + JsonValue::lastParseError());
    std::string twice = again.serialize();
    if (twice != once) die("serialisation changed on a round trip", once + "\n" + twice);

    JsonValue copy;
    copy.setInt(1);
    copy.copyfrom(doc);
    if (copy.serialize() != once) die("copy differs", once);

    if (doc.isObject() && doc.size() != 0) {
      std::string key = doc.keyAt(int(doc.size() / 2));
      if (&doc.get(key.c_str()) == &JsonValue::sharedNull()) die("listed key not found", key);
      if (!doc.removeMember(key.c_str())) die("listed key not removed", key);
      if (&doc.get(key.c_str()) != &JsonValue::sharedNull()) die("removed key still found", key);
      for (int i = 0; i < int(doc.size()); ++i) {
        if (&doc.get(doc.keyAt(i)) != &doc.at(i)) die("index out of step with members", doc.keyAt(i));
      }
    }
    if (copy.serialize() != once) die("copy shares state with its source", once);
  }

  JsonValue raw;
  bool accepted = raw.setRawJson(text, size);
  if (accepted != parsed) die("raw JSON and parser disagree", std::string(text, size));
  if (accepted) {
    JsonValue outer;
    outer.createArray();
    outer.append(raw);
    std::string s = outer.serialize();
    JsonValue back;
    if (!back.parse(s)) die("embedded raw JSON does not parse", s);
  }
  return 0;
}
