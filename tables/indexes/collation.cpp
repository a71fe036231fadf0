// Collation of index keys: the weight tables of the built-in collations and
// the custom table read from a collating sequence text.
//
// A built-in table is a permutation of 0..255 indexed by a key byte of the
// OEM code page the collation names; keys compare by the weights of their
// bytes. Each table is built from a sort sequence: the bytes listed come
// first, in that order, then every other byte in its own order, and a byte's
// weight is its place in the sequence. The German table, for example, puts
// each umlaut right behind its base letter.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/indexes/index.h"

namespace {

struct Insert {
  uint8_t after;  // letter the extra byte follows
  uint8_t byte;
};

// Bytes 0..0x40, the capitals with their extras, 0x5B..0x60, the small
// letters with theirs, then the rest.
std::vector<uint8_t> LatinSequence(const std::vector<Insert>& extras) {
  std::vector<uint8_t> seq;
  auto letters = [&](uint8_t from, uint8_t to) {
    for (int c = from; c <= to; ++c) {
      seq.push_back(uint8_t(c));
      for (const Insert& e : extras)
        if (e.after == c) seq.push_back(e.byte);
    }
  };
  for (int c = 0; c <= 0x40; ++c) seq.push_back(uint8_t(c));
  letters('A', 'Z');
  for (int c = 0x5B; c <= 0x60; ++c) seq.push_back(uint8_t(c));
  letters('a', 'z');
  return seq;
}

// Cyrillic (code page 866): punctuation, Latin letters, Cyrillic capitals and
// small letters, a few signs, then the digits.
std::vector<uint8_t> RussianSequence() {
  std::vector<uint8_t> seq;
  auto run = [&](int from, int to) {
    for (int c = from; c <= to; ++c) seq.push_back(uint8_t(c));
  };
  run(0x00, 0x2F);
  run(0x3A, 0x40);
  run(0x5B, 0x5B);
  run('A', 'Z');
  run('a', 'z');
  run(0x80, 0x9F);
  run(0xA0, 0xAF);
  run(0xE0, 0xEF);
  run(0x5C, 0x60);
  run(0x7B, 0x7D);
  run('0', '9');
  return seq;
}

struct Table {
  uint8_t w[256];
};

Table FromSequence(const std::vector<uint8_t>& seq) {
  Table t{};
  bool used[256] = {};
  int next = 0;
  for (uint8_t b : seq)
    if (!used[b]) {
      used[b] = true;
      t.w[b] = uint8_t(next++);
    }
  for (int b = 0; b < 256; ++b)
    if (!used[b]) t.w[b] = uint8_t(next++);
  return t;
}

const std::vector<Table>& BuiltInTables() {
  static const std::vector<Table> tables = [] {
    using S = std::vector<Insert>;
    const S german = {{'A', 0x8E}, {'O', 0x99}, {'U', 0x9A}, {'a', 0x84},
                      {'o', 0x94}, {'s', 0xE1}, {'u', 0x81}};
    const S french = {{'C', 0x80}, {'E', 0x90}, {'a', 0x85}, {'a', 0x83}, {'c', 0x87},
                      {'e', 0x82}, {'e', 0x8A}, {'e', 0x88}, {'e', 0x89}, {'i', 0x8C},
                      {'i', 0x8B}, {'o', 0x93}, {'u', 0x97}, {'u', 0x96}};
    const S spanish = {{'N', 0xA5}, {'n', 0xA4}, {'a', 0xA0}, {'e', 0x82},
                       {'i', 0xA1}, {'o', 0xA2}, {'u', 0xA3}, {'u', 0x81}};
    const S italian = {{'a', 0x85}, {'e', 0x8A}, {'e', 0x82},
                       {'i', 0x8D}, {'o', 0x95}, {'u', 0x97}};
    const S swedish = {{'Z', 0x8F}, {'Z', 0x8E}, {'Z', 0x99}, {'z', 0x86}, {'z', 0x84},
                       {'z', 0x94}, {'E', 0x90}, {'e', 0x82}, {'U', 0x9A}, {'u', 0x81}};
    const S danish = {{'Z', 0x92}, {'Z', 0x9D}, {'Z', 0x8F}, {'z', 0x91}, {'z', 0x9B}, {'z', 0x86}};
    const S dutch = {{'I', 0x98}, {'e', 0x82}, {'e', 0x89}, {'i', 0x8B}, {'u', 0x81}};
    const S hungarian = {{'A', 0xB5}, {'E', 0x90}, {'O', 0x99}, {'U', 0x9A},
                         {'a', 0xA0}, {'e', 0x82}, {'i', 0xA1}, {'o', 0xA2},
                         {'o', 0x94}, {'u', 0xA3}, {'u', 0x81}};
    const S polish = {{'A', 0xA4}, {'C', 0x8F}, {'E', 0xA8}, {'L', 0x9D}, {'N', 0xE3}, {'O', 0xE0},
                      {'S', 0x97}, {'Z', 0x8D}, {'Z', 0xBD}, {'a', 0xA5}, {'c', 0x86}, {'e', 0xA9},
                      {'l', 0x88}, {'n', 0xE4}, {'o', 0xA2}, {'s', 0x98}, {'z', 0xAB}, {'z', 0xBE}};
    const S icelandic = {{'A', 0xB5}, {'D', 0xD1}, {'E', 0x90}, {'I', 0xD6}, {'O', 0xE0},
                         {'U', 0xE9}, {'Y', 0xED}, {'Z', 0xE8}, {'Z', 0x92}, {'Z', 0x99},
                         {'a', 0xA0}, {'d', 0xD0}, {'e', 0x82}, {'i', 0xA1}, {'o', 0xA2},
                         {'u', 0xA3}, {'y', 0xEC}, {'z', 0xE7}, {'z', 0x91}, {'z', 0x94}};
    std::vector<uint8_t> identity;
    std::vector<Table> t;
    t.push_back(FromSequence(RussianSequence()));         // cltClipper501Rus
    t.push_back(FromSequence(LatinSequence(german)));     // cltGermanCollation
    t.push_back(FromSequence(LatinSequence(french)));     // cltFrenchCollation
    t.push_back(FromSequence(LatinSequence(spanish)));    // cltSpanishCollation
    t.push_back(FromSequence(LatinSequence(italian)));    // cltItalianCollation
    t.push_back(FromSequence(LatinSequence(swedish)));    // cltSwedishCollation
    t.push_back(FromSequence(identity));                  // cltPortugueseCollation
    t.push_back(FromSequence(LatinSequence(danish)));     // cltNorwegianCollation
    t.push_back(FromSequence(LatinSequence(swedish)));    // cltFinnishCollation
    t.push_back(FromSequence(LatinSequence(dutch)));      // cltDutchCollation
    t.push_back(FromSequence(LatinSequence(danish)));     // cltDanishCollation
    t.push_back(FromSequence(LatinSequence({})));         // cltGreek437Collation
    t.push_back(FromSequence(LatinSequence({})));         // cltGreek851Collation
    t.push_back(FromSequence(LatinSequence(icelandic)));  // cltIcelandic850Collation
    t.push_back(FromSequence(LatinSequence(icelandic)));  // cltIcelandic861Collation
    t.push_back(FromSequence(LatinSequence(polish)));     // cltPolish852Collation
    t.push_back(FromSequence(LatinSequence(hungarian)));  // cltHungarianCWICollation
    t.push_back(FromSequence(LatinSequence(hungarian)));  // cltHungarian852Collation
    return t;
  }();
  return tables;
}

}  // namespace

std::string TXBCollation::DefaultSequence() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += std::to_string(i) + ";";
  return s;
}

void TIndex::SetCollationType(int type) {
  if (IsOpen() && !engine_sets_collation_)
    throw Exception(
        "TIndex.SetCollationType: You can set collation type only when index is not open!");
  int kind = type & 0x7F;
  collation_type_ = TXBCollationTypes(kind);
  collation_table_ = nullptr;
  if (kind == cltNone) return;
  if (kind == cltCustom) {
    for (int i = 0; i < 256; ++i) custom_table_[i] = uint8_t(i);
    const std::string& seq = collation_.CustomCollatingSequence;
    size_t start = 0;
    int byte = 0;
    for (size_t end; byte < 256 && (end = seq.find(';', start)) != std::string::npos;
         start = end + 1) {
      std::string number = seq.substr(start, end - start);
      char* stop = nullptr;
      long v = std::strtol(number.c_str(), &stop, 10);
      if (number.empty() || *stop != 0 || v < 0 || v > 255)
        throw EConvertError("'" + number + "' is not a valid integer value");
      custom_table_[byte++] = uint8_t(v);
    }
    collation_table_ = custom_table_;
    return;
  }
  if (kind >= cltClipper501Rus && kind <= cltHungarian852Collation) {
    collation_table_ = BuiltInTables()[size_t(kind - cltClipper501Rus)].w;
    return;
  }
  collation_type_ = cltNone;
}
