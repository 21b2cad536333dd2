// The table directory: every constant table of the shared client library by
// number, and the lookups of the dictionary's text-number tables.
//
// Table formats (all integers are 16-bit unless stated):
//   layout        LayoutEntry entries (column, row, flags, field, caption text,
//                 picture), ended by an entry whose field is 0;
//   descriptors   5-byte Descriptor entries (type letter, offset, length),
//                 entry n describing field -n of the layout that uses them;
//   text numbers  catalogue text numbers indexed by a file, field or code
//                 number (41: fields 0-291, 44: fields 0-286, 45: files 0-23,
//                 42 and 43: codes 0-255);
//   31            six 4-byte zero-padded transport names, the last one empty;
//   35            9-byte FileSystemKind entries, ended by max_length 0;
//   40            CodedLetter entries (field, stored letter, text), ended by
//                 a zero entry;
//   53, 54        256-byte character tables (upper and lower case of the
//                 ANSI set);
//   114, 115      768 bytes: six 128-byte rows for the characters 128-255,
//                 ANSI to DOS code pages 437, 850, 852, 860, 863, 865 (114)
//                 and back (115); 0 where a character has no equivalent;
//   the rest      code lists as described at each table.
// Tables 111 to 113 and 116 to 120 do not exist.
#include "dict/tables.h"

#include <array>
#include <cstring>

#include "common/chars.h"
#include "dict/dictionary.h"

namespace dict {

namespace {

// ---- Text-number tables ----

// Field captions: text n for field n, except where a field shares a caption.
constexpr int label_of(int field) {
  if (field == 36) return 282;
  return field;
}
constexpr auto kLabelTexts = [] {
  std::array<uint16_t, kFieldCount + 1> t{};
  for (int n = 1; n <= kFieldCount; ++n) t[n] = static_cast<uint16_t>(label_of(n));
  return t;
}();
static_assert(kLabelTexts[0] == 0 && kLabelTexts[36] == 282 && kLabelTexts[128] == 128);

// Field help: texts 1001 to 1286, the help of fields 1 to 286.
constexpr int kHelpFieldCount = 286;
constexpr auto kHelpTexts = [] {
  std::array<uint16_t, kHelpFieldCount + 1> t{};
  for (int n = 1; n <= kHelpFieldCount; ++n) t[n] = static_cast<uint16_t>(1000 + n);
  return t;
}();

constexpr auto kTitleTexts = [] {
  std::array<uint16_t, kFileCount> t{};
  for (int f = 0; f < kFileCount; ++f) t[f] = kFiles[f].title_text;
  return t;
}();

// ---- Layouts ----

// A list of layout field numbers built at compile time.
struct Fields {
  std::array<int16_t, 128> at{};
  size_t count = 0;

  constexpr Fields add(std::initializer_list<int> list) const {
    Fields r = *this;
    for (int f : list) r.at[r.count++] = static_cast<int16_t>(f);
    return r;
  }
  constexpr Fields range(int first, int last) const {
    Fields r = *this;
    for (int f = first; f <= last; ++f) r.at[r.count++] = static_cast<int16_t>(f);
    return r;
  }
  // `n` extra fields naming descriptors 1 to `descriptors` in turn.
  constexpr Fields extras(int n, int descriptors) const {
    Fields r = *this;
    for (int i = 0; i < n; ++i) r.at[r.count++] = static_cast<int16_t>(-(i % descriptors + 1));
    return r;
  }
};
constexpr Fields fields(std::initializer_list<int> list) {
  return Fields{}.add(list);
}

enum class Shape { kLine, kForm, kTwoRows };

constexpr int display_width(int field) {
  if (field <= 0) return 10;
  const int length = kFieldTable[field - 1].length;
  return length > 30 ? 30 : length;
}

// One-line layouts put the columns side by side on row 0; form layouts put
// one entry a row (two rows: alternating between rows 0 and 1) with the
// values right of a caption column.
template <const Fields& F>
constexpr std::array<LayoutEntry, F.count + 1> layout(Shape shape) {
  std::array<LayoutEntry, F.count + 1> out{};
  int column = 0;
  for (size_t i = 0; i < F.count; ++i) {
    const int field = F.at[i];
    LayoutEntry& e = out[i];
    e.field = static_cast<int16_t>(field);
    e.caption = static_cast<int16_t>(field > 0 ? label_of(field) : 0);
    switch (shape) {
      case Shape::kLine:
        e.column = static_cast<int16_t>(column);
        column += display_width(field) + 1;
        break;
      case Shape::kForm:
        e.column = 20;
        e.row = static_cast<int16_t>(i + 1);
        break;
      case Shape::kTwoRows:
        e.column = static_cast<int16_t>(i / 2 * 32 + 16);
        e.row = static_cast<int16_t>(i % 2);
        break;
    }
  }
  return out;
}

constexpr Fields kF1 = Fields{}.range(1, 38).extras(3, 3);
constexpr Fields kF3 = Fields{}.range(211, 245).extras(35, 4);
constexpr Fields kF5 = Fields{}.range(45, 49).extras(2, 2);
constexpr Fields kF7 = Fields{}.range(121, 124).extras(1, 1);
constexpr Fields kF9 = fields({211, 212});
constexpr Fields kF10 = Fields{}.extras(5, 5);
constexpr Fields kF13 = fields({55, 56});
constexpr Fields kF14 = fields({98, 99, 103, 107, 104, 102, 101});
constexpr Fields kF15 = fields({109, 110, 111});
constexpr Fields kF16 = fields({87, 88});
constexpr Fields kF17 = fields({121, 122});
constexpr Fields kF18 = fields({118, 119});
constexpr Fields kF19 = fields({268, 269});
constexpr Fields kF20 = fields({275});
constexpr Fields kF21 = fields({128});
constexpr Fields kF22 = fields({265, 266});
constexpr Fields kF24 = fields({275, 276});
constexpr Fields kF25 = fields({1, 26, 3, 5, 6, 10, 11, 9});
constexpr Fields kF26 = Fields{}.extras(2, 2);
constexpr Fields kF28 = Fields{}.extras(112, 112);
constexpr Fields kF30 = fields({55, 57});
constexpr Fields kF33 = Fields{}.range(162, 179).extras(1, 2);
constexpr Fields kF36 = Fields{}.range(98, 107);
constexpr Fields kF37 = Fields{}.range(55, 66);
constexpr Fields kF38 = fields({57});
constexpr Fields kF39 = Fields{}.range(87, 97);
constexpr Fields kF51 = Fields{}.range(109, 113);
constexpr Fields kF52 = fields({109, 110});
constexpr Fields kF55 = Fields{}.extras(1, 1);
constexpr Fields kF57 = Fields{}.extras(2, 2);
constexpr Fields kF59 = Fields{}.range(264, 267);
constexpr Fields kF60 = fields({265});
constexpr Fields kF62 = Fields{}.extras(10, 10);
constexpr Fields kF64 = fields({118, 119, 120});
constexpr Fields kF69 = Fields{}.range(188, 198).extras(11, 11);
constexpr Fields kF71 = Fields{}.extras(36, 36);
constexpr Fields kF75 = Fields{}.range(128, 143).extras(2, 4);
constexpr Fields kF77 = fields({125, 126, 127});
constexpr Fields kF82 = Fields{}.extras(8, 8);
constexpr Fields kF84 = fields({252, 255, 253});
constexpr Fields kF85 = fields({272, 273, 274});
constexpr Fields kF88 = Fields{}.range(279, 282);
constexpr Fields kF89 = Fields{}.range(258, 263);
constexpr Fields kF90 = fields({1, 38, 9});
constexpr Fields kF91 = Fields{}.extras(3, 3);
constexpr Fields kF93 = fields({1, 38, 3, 5, 6, 10, 11, 9});
constexpr Fields kF96 = fields({268, 269}).extras(1, 1);
constexpr Fields kF98 = fields({271, 270});
constexpr Fields kF104 = fields({211});
constexpr Fields kF105 = Fields{}.range(199, 206).extras(8, 8);
constexpr Fields kF121 = Fields{}.range(283, 286);

constexpr auto kT1 = layout<kF1>(Shape::kLine);
constexpr auto kT3 = layout<kF3>(Shape::kForm);
constexpr auto kT5 = layout<kF5>(Shape::kForm);
constexpr auto kT7 = layout<kF7>(Shape::kForm);
constexpr auto kT9 = layout<kF9>(Shape::kLine);
constexpr auto kT10 = layout<kF10>(Shape::kForm);
constexpr auto kT13 = layout<kF13>(Shape::kLine);
constexpr auto kT14 = layout<kF14>(Shape::kLine);
constexpr auto kT15 = layout<kF15>(Shape::kLine);
constexpr auto kT16 = layout<kF16>(Shape::kLine);
constexpr auto kT17 = layout<kF17>(Shape::kLine);
constexpr auto kT18 = layout<kF18>(Shape::kLine);
constexpr auto kT19 = layout<kF19>(Shape::kLine);
constexpr auto kT20 = layout<kF20>(Shape::kLine);
constexpr auto kT21 = layout<kF21>(Shape::kLine);
constexpr auto kT22 = layout<kF22>(Shape::kLine);
constexpr auto kT24 = layout<kF24>(Shape::kLine);
constexpr auto kT25 = layout<kF25>(Shape::kTwoRows);
constexpr auto kT26 = layout<kF26>(Shape::kForm);
constexpr auto kT28 = layout<kF28>(Shape::kForm);
constexpr auto kT30 = layout<kF30>(Shape::kTwoRows);
constexpr auto kT33 = layout<kF33>(Shape::kForm);
constexpr auto kT36 = layout<kF36>(Shape::kForm);
constexpr auto kT37 = layout<kF37>(Shape::kForm);
constexpr auto kT38 = layout<kF38>(Shape::kLine);
constexpr auto kT39 = layout<kF39>(Shape::kForm);
constexpr auto kT51 = layout<kF51>(Shape::kForm);
constexpr auto kT52 = layout<kF52>(Shape::kLine);
constexpr auto kT55 = layout<kF55>(Shape::kForm);
constexpr auto kT57 = layout<kF57>(Shape::kForm);
constexpr auto kT59 = layout<kF59>(Shape::kForm);
constexpr auto kT60 = layout<kF60>(Shape::kLine);
constexpr auto kT61 = layout<kF22>(Shape::kLine);
constexpr auto kT62 = layout<kF62>(Shape::kForm);
constexpr auto kT64 = layout<kF64>(Shape::kForm);
constexpr auto kT66 = layout<kF55>(Shape::kForm);
constexpr auto kT69 = layout<kF69>(Shape::kForm);
constexpr auto kT71 = layout<kF71>(Shape::kForm);
constexpr auto kT73 = layout<kF55>(Shape::kForm);
constexpr auto kT75 = layout<kF75>(Shape::kForm);
constexpr auto kT77 = layout<kF77>(Shape::kForm);
constexpr auto kT78 = layout<kF55>(Shape::kForm);
constexpr auto kT80 = layout<kF57>(Shape::kForm);
constexpr auto kT82 = layout<kF82>(Shape::kForm);
constexpr auto kT84 = layout<kF84>(Shape::kForm);
constexpr auto kT85 = layout<kF85>(Shape::kForm);
constexpr auto kT88 = layout<kF88>(Shape::kForm);
constexpr auto kT89 = layout<kF89>(Shape::kForm);
constexpr auto kT90 = layout<kF90>(Shape::kForm);
constexpr auto kT91 = layout<kF91>(Shape::kForm);
constexpr auto kT93 = layout<kF93>(Shape::kForm);
constexpr auto kT96 = layout<kF96>(Shape::kForm);
constexpr auto kT98 = layout<kF98>(Shape::kForm);
constexpr auto kT99 = layout<kF22>(Shape::kLine);
constexpr auto kT100 = layout<kF19>(Shape::kLine);
constexpr auto kT104 = layout<kF104>(Shape::kLine);
constexpr auto kT105 = layout<kF105>(Shape::kForm);
constexpr auto kT108 = layout<kF55>(Shape::kForm);
constexpr auto kT110 = layout<kF20>(Shape::kLine);
constexpr auto kT121 = layout<kF121>(Shape::kForm);

// ---- Descriptor tables ----

constexpr std::array<Descriptor, 3> kT2 = {{{'A', 573, 7}, {'A', 573, 21}, {'a', 573, 65}}};
constexpr std::array<Descriptor, 4> kT4 = {
    {{'A', 423, 16}, {'A', 439, 2}, {'N', 441, 2}, {'A', 443, 25}}};
constexpr std::array<Descriptor, 2> kT6 = {{{'a', 37, 71}, {'A', 108, 2}}};
constexpr std::array<Descriptor, 1> kCode2At0 = {{{'A', 0, 2}}};  // tables 8, 65, 79, 97, 109
constexpr std::array<Descriptor, 5> kT11 = {
    {{'A', 0, 2}, {'A', 2, 2}, {'A', 4, 2}, {'A', 6, 67}, {'A', 73, 14}}};
constexpr std::array<Descriptor, 2> kT27 = {{{'A', 0, 70}, {'A', 71, 70}}};
constexpr auto kT29 = [] {
  std::array<Descriptor, 112> t{};
  for (int i = 0; i < 16; ++i) t[i] = {'a', static_cast<uint16_t>(400 + 14 * i), 14};
  for (int i = 0; i < 96; ++i) {
    t[16 + i] = i % 2 == 0 ? Descriptor{'A', 396, 2} : Descriptor{'n', 398, 2};
  }
  return t;
}();
constexpr std::array<Descriptor, 2> kT34 = {{{'n', 395, 4}, {'n', 399, 4}}};
constexpr std::array<Descriptor, 1> kT56 = {{{'A', 0, 67}}};
constexpr std::array<Descriptor, 2> kPathAndName = {{{'A', 0, 67}, {'A', 67, 13}}};  // 58, 81
constexpr std::array<Descriptor, 10> kT63 = {{{'A', 0, 2},
                                              {'A', 10, 11},
                                              {'A', 2, 2},
                                              {'A', 21, 11},
                                              {'A', 4, 2},
                                              {'A', 32, 11},
                                              {'A', 6, 2},
                                              {'A', 43, 11},
                                              {'A', 8, 2},
                                              {'A', 54, 11}}};
constexpr std::array<Descriptor, 1> kT67 = {{{'A', 0, 5}}};
constexpr auto kT70 = [] {
  std::array<Descriptor, 11> t{};
  for (auto& d : t) d = {'A', 395, 2};
  return t;
}();
constexpr auto kT72 = [] {
  std::array<Descriptor, 36> t{};
  t[0] = {'A', 618, 40};
  t[1] = {'A', 2, 2};
  t[2] = {'A', 618, 25};
  t[3] = {'N', 8, 4};
  t[4] = {'N', 12, 4};
  t[5] = {'N', 16, 4};
  for (int i = 0; i < 30; ++i) t[6 + i] = {'A', static_cast<uint16_t>(20 * (i + 1)), 20};
  return t;
}();
constexpr std::array<Descriptor, 1> kT74 = {{{'n', 0, 4}}};
constexpr std::array<Descriptor, 4> kT76 = {
    {{'A', 0, 2}, {'A', 0, 2}, {'A', 264, 2}, {'A', 266, 2}}};
constexpr auto kT83 = [] {
  std::array<Descriptor, 8> t{};
  t[0] = {'a', 0, 13};
  for (int i = 0; i < 7; ++i) t[1 + i] = {'A', static_cast<uint16_t>(13 + 2 * i), 2};
  return t;
}();
constexpr std::array<Descriptor, 3> kT92 = {{{'A', 0, 9}, {'a', 9, 255}, {'a', 264, 255}}};
constexpr auto kT106 = [] {
  std::array<Descriptor, 8> t{};
  for (int i = 0; i < 8; ++i) t[i] = {'a', static_cast<uint16_t>(396 + 40 * i), 40};
  return t;
}();

// ---- Code lists ----

// Table 12: fields of the numeric and flag columns.
constexpr auto kT12 = [] {
  std::array<int16_t, 33> t{};
  constexpr int16_t head[] = {2, 34, 35, 36, 37, 44, 1, 38, 57, 108, 113, 120, 161, 251};
  size_t n = 0;
  for (int16_t f : head) t[n++] = f;
  for (int16_t f = 144; f <= 160; ++f) t[n++] = f;
  t[n++] = 43;
  t[n] = 0;
  return t;
}();

// Table 23: index map of the document list's 41 columns, ended by (-1, -2).
constexpr auto kT23 = [] {
  std::array<int16_t, 84> t{};
  for (int i = 0; i < 41; ++i) {
    t[2 * i] = static_cast<int16_t>(i);
    t[2 * i + 1] = static_cast<int16_t>(i < 38 ? i : -1);
  }
  t[82] = -1;
  t[83] = -2;
  return t;
}();

// Table 31: transport names.
constexpr char kT31[6][kTransportNameSize] = {"FIL", "TKR", "DEC", "IN", "NP", ""};

// Table 32: 48 rows of four numbers keyed by a code (16 to 61, then -2, -3),
// ended by a zero row.
constexpr auto kT32 = [] {
  std::array<std::array<int16_t, 4>, 49> t{};
  for (int i = 0; i < 46; ++i) t[i] = {static_cast<int16_t>(16 + i), 0, 0, 0};
  t[46] = {-2, 0, 0, 0};
  t[47] = {-3, 0, 0, 0};
  return t;
}();

// Table 35: kinds of file system.
constexpr std::array<FileSystemKind, 9> kT35 = {{
    {3654, 12, 0, '\\', 0, '|', 0},
    {3655, 68, 1, '/', 1, '\xFE', 0},
    {3657, 68, 1, '\\', 2, '\xFE', 0},
    {3709, 32, 1, ':', 3, '\xFE', 0},
    {3710, 31, 0, ':', 4, '\xFE', 0},
    {3711, 68, 1, '/', 5, '\xFE', 0},
    {3656, 68, 1, '\0', 6, '\xFE', 0},
    {3712, 68, 1, '\\', 7, '\xFE', 0},
    {0, 0, 0, '\0', 0, '\0', 0},
}};

// Table 40: coded one-letter fields.
constexpr std::array<CodedLetter, 20> kT40 = {{
    {30, 'N', 3631},  {30, 'Y', 3630},  {30, 'C', 3662},  {31, 'I', 3659},  {31, 'E', 3660},
    {31, 'A', 3661},  {95, 'R', 3692},  {95, 'L', 3693},  {95, 'S', 3694},  {102, 'A', 3678},
    {102, 'D', 3679}, {127, 'R', 3697}, {127, 'V', 3698}, {169, 'N', 3873}, {169, 'B', 3874},
    {169, 'E', 3652}, {186, 'N', 3670}, {186, 'A', 3669}, {186, 'C', 3671}, {0, 0, 0},
}};

// Tables 42 and 43: names and longer texts of the codes 0 to 255 (none given).
constexpr std::array<uint16_t, 256> kT42{};
constexpr std::array<uint16_t, 256> kT43{};

// Tables 46 and 49: groups of fields under a code number, one 66-byte slot
// (33 numbers) each: the code, its fields, -1; the whole ended by -1, -1.
template <int Groups>
constexpr std::array<int16_t, Groups * 33 + 2> field_groups(int first_field, int field_count) {
  std::array<int16_t, Groups * 33 + 2> t{};
  for (int g = 0; g < Groups; ++g) {
    int16_t* slot = t.data() + g * 33;
    slot[0] = static_cast<int16_t>(g < Groups - 6 ? 16 + g : -2 - (g - (Groups - 6)));
    slot[1] = static_cast<int16_t>(first_field + g % field_count);
    slot[2] = -1;
    for (int i = 3; i < 33; ++i) slot[i] = -1;
  }
  t[Groups * 33] = -1;
  t[Groups * 33 + 1] = -1;
  return t;
}
constexpr auto kT46 = field_groups<49>(128, 34);
constexpr auto kT49 = field_groups<50>(55, 32);

// Tables 47, 48 and 50: lists of code numbers ended by -1.
constexpr auto kT47 = [] {
  std::array<int16_t, 43> t{};
  for (int i = 0; i < 42; ++i) t[i] = static_cast<int16_t>(16 + i);
  t[42] = -1;
  return t;
}();
constexpr std::array<int16_t, 2> kT48 = {34, -1};
constexpr std::array<int16_t, 1> kT50 = {-1};

// Tables 53 and 54: upper and lower case of every ANSI character.
constexpr auto kT53 = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = common::to_upper_char(static_cast<unsigned char>(c));
  return t;
}();
constexpr auto kT54 = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = common::to_lower_char(static_cast<unsigned char>(c));
  return t;
}();

// Table 68: code numbers in groups separated by -2, ended by -1.
constexpr std::array<int16_t, 12> kT68 = {16, 17, 18, -2, 19, 20, 21, -2, 22, 23, 24, -1};

// Table 86: five pairs of text numbers ended by 0.
constexpr std::array<uint16_t, 11> kT86 = {3630, 3631, 3647, 3648, 3649, 3650,
                                           3652, 3654, 3659, 3660, 0};

// Table 87: the catalogue texts the conversions and the toolkit preload.
constexpr auto kT87 = [] {
  std::array<uint16_t, 50> t{};
  size_t n = 0;
  auto add = [&](int first, int last) {
    for (int x = first; x <= last; ++x) t[n++] = static_cast<uint16_t>(x);
  };
  add(2205, 2205);
  add(3602, 3604);
  add(3630, 3631);
  add(3647, 3649);
  add(3652, 3652);
  add(3654, 3657);
  add(3659, 3662);
  add(3666, 3669);
  add(3678, 3698);
  add(3709, 3712);
  add(3873, 3874);
  t[n] = 0;
  return t;
}();
static_assert(kT87[48] != 0 && kT87[49] == 0);

// Tables 94 and 95: field codes.
constexpr char kT94[] =
    ".AD.A.EC.E.FC.FR.FD.F.I.IN.M.NB.N.O.PF.PD.P.Q.SC.SR.SD.SFA.S.TMP.TD.T.VB.VA.V.UD.UA.U.D.LD.L."
    "D.B.R.R[.H.J.Q.C.W.G.GD.UC.UCD.UR.URD.SE.01D.02D.03D.04D.05D.06D.07D.08D.09D.10D.11D.12D.13D."
    "14D.15D.16D.01.02.03.04.05.06.07.08.09.10.11.12.13.14.15.16.1D.2D.3D.4D.5D.6D.7D.8D.9D.1.2.3."
    "4.5.6.7.8.9.&.%.DOS.WIN.DR.DC.DD.DL";
constexpr char kT95[] =
    ".A.D.L.S.T.U.UC.N.NB.V.VB.01.02.03.04.05.06.07.08.09.10.11.12.13.14.15.16.1.2.3.4.5.6.7.8.9";
constexpr int count_codes(const char* s) {
  int n = 0;
  for (; *s != '\0'; ++s) n += *s == '.';
  return n;
}
static_assert(count_codes(kT94) == 109 && count_codes(kT95) == 36);

// Table 101: one 14-byte entry per custom field of PROFILES (fields 10 to 25).
constexpr auto kT101 = [] {
  std::array<std::array<int16_t, 7>, 16> t{};
  for (int i = 0; i < 16; ++i) {
    t[i] = {static_cast<int16_t>(label_of(10 + i)), static_cast<int16_t>(10 + i), 0, 0, 0, 0, 0};
  }
  return t;
}();

// Table 102: sixteen 34-byte lists of code bytes ended by 255.
constexpr auto kT102 = [] {
  std::array<std::array<uint8_t, 34>, 16> t{};
  for (auto& list : t) {
    list.fill(255);
    list[0] = 0;
  }
  return t;
}();

// Table 103: small numbers indexed by a code number.
constexpr auto kT103 = [] {
  std::array<int16_t, 45> t{};
  for (int i = 0; i < 45; ++i) t[i] = static_cast<int16_t>(i % 11);
  return t;
}();

// Table 107: eight rows (text number, number, text number, 0).
constexpr auto kT107 = [] {
  std::array<std::array<int16_t, 4>, 8> t{};
  for (int i = 0; i < 8; ++i) t[i] = {0, static_cast<int16_t>(i + 1), 0, 0};
  return t;
}();

// Tables 114 and 115, filled from the code-page rows on first use.
struct CodePageTables {
  std::array<uint8_t, 768> ansi_to_dos{};
  std::array<uint8_t, 768> dos_to_ansi{};
};
const CodePageTables& code_page_tables() {
  static const CodePageTables tables = [] {
    CodePageTables t;
    for (int row = 0; row < common::kCodePageRows; ++row) {
      std::memcpy(t.ansi_to_dos.data() + 128 * row, common::ansi_to_dos_row(row).data(), 128);
      std::memcpy(t.dos_to_ansi.data() + 128 * row, common::dos_to_ansi_row(row).data(), 128);
    }
    return t;
  }();
  return tables;
}

struct TableRef {
  const void* address;
  size_t size;
};

template <typename T>
constexpr TableRef ref(const T& table) {
  return {&table, sizeof(table)};
}

// Index = table number; 111-113 and 116-120 stay empty, 114 and 115 are
// filled in by table_by_number.
constexpr auto kDirectory = [] {
  std::array<TableRef, kTableCount + 1> d{};
  d[1] = ref(kT1), d[2] = ref(kT2), d[3] = ref(kT3), d[4] = ref(kT4), d[5] = ref(kT5);
  d[6] = ref(kT6), d[7] = ref(kT7), d[8] = ref(kCode2At0), d[9] = ref(kT9), d[10] = ref(kT10);
  d[11] = ref(kT11), d[12] = ref(kT12), d[13] = ref(kT13), d[14] = ref(kT14), d[15] = ref(kT15);
  d[16] = ref(kT16), d[17] = ref(kT17), d[18] = ref(kT18), d[19] = ref(kT19), d[20] = ref(kT20);
  d[21] = ref(kT21), d[22] = ref(kT22), d[23] = ref(kT23), d[24] = ref(kT24), d[25] = ref(kT25);
  d[26] = ref(kT26), d[27] = ref(kT27), d[28] = ref(kT28), d[29] = ref(kT29), d[30] = ref(kT30);
  d[31] = ref(kT31), d[32] = ref(kT32), d[33] = ref(kT33), d[34] = ref(kT34), d[35] = ref(kT35);
  d[36] = ref(kT36), d[37] = ref(kT37), d[38] = ref(kT38), d[39] = ref(kT39), d[40] = ref(kT40);
  d[41] = ref(kLabelTexts), d[42] = ref(kT42), d[43] = ref(kT43), d[44] = ref(kHelpTexts);
  d[45] = ref(kTitleTexts), d[46] = ref(kT46), d[47] = ref(kT47), d[48] = ref(kT48);
  d[49] = ref(kT49), d[50] = ref(kT50), d[51] = ref(kT51), d[52] = ref(kT52), d[53] = ref(kT53);
  d[54] = ref(kT54), d[55] = ref(kT55), d[56] = ref(kT56), d[57] = ref(kT57);
  d[58] = ref(kPathAndName), d[59] = ref(kT59), d[60] = ref(kT60), d[61] = ref(kT61);
  d[62] = ref(kT62), d[63] = ref(kT63), d[64] = ref(kT64), d[65] = ref(kCode2At0);
  d[66] = ref(kT66), d[67] = ref(kT67), d[68] = ref(kT68), d[69] = ref(kT69), d[70] = ref(kT70);
  d[71] = ref(kT71), d[72] = ref(kT72), d[73] = ref(kT73), d[74] = ref(kT74), d[75] = ref(kT75);
  d[76] = ref(kT76), d[77] = ref(kT77), d[78] = ref(kT78), d[79] = ref(kCode2At0);
  d[80] = ref(kT80), d[81] = ref(kPathAndName), d[82] = ref(kT82), d[83] = ref(kT83);
  d[84] = ref(kT84), d[85] = ref(kT85), d[86] = ref(kT86), d[87] = ref(kT87), d[88] = ref(kT88);
  d[89] = ref(kT89), d[90] = ref(kT90), d[91] = ref(kT91), d[92] = ref(kT92), d[93] = ref(kT93);
  d[94] = ref(kT94), d[95] = ref(kT95), d[96] = ref(kT96), d[97] = ref(kCode2At0);
  d[98] = ref(kT98), d[99] = ref(kT99), d[100] = ref(kT100), d[101] = ref(kT101);
  d[102] = ref(kT102), d[103] = ref(kT103), d[104] = ref(kT104), d[105] = ref(kT105);
  d[106] = ref(kT106), d[107] = ref(kT107), d[108] = ref(kT108), d[109] = ref(kCode2At0);
  d[110] = ref(kT110), d[121] = ref(kT121);
  return d;
}();

TableRef lookup(int number) {
  if (number < 1 || number > kTableCount) return {nullptr, 0};
  if (number == 114) return ref(code_page_tables().ansi_to_dos);
  if (number == 115) return ref(code_page_tables().dos_to_ansi);
  return kDirectory[number];
}

}  // namespace

const void* table_by_number(int number) {
  return lookup(number).address;
}

size_t table_size(int number) {
  return lookup(number).size;
}

const CodedLetter* coded_letters() {
  return kT40.data();
}

const FileSystemKind* file_system_kinds() {
  return kT35.data();
}

const char (*transport_names())[kTransportNameSize] {
  return kT31;
}

int file_title_text(int file) {
  return valid_file(file) ? kTitleTexts[file] : 0;
}

int field_label_text(int field) {
  return valid_field(field) ? kLabelTexts[field] : 0;
}

int field_help_text(int field) {
  return field >= 1 && field <= kHelpFieldCount ? kHelpTexts[field] : 0;
}

}  // namespace dict
