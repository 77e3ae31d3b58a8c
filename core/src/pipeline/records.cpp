/*
 * Reads render requests from JSON into Edit, CardStyle and RenderRequest records, and writes a
 * render result back as compact JSON. Each record is described by a constexpr table of fields,
 * each naming a JSON key, whether it is required or defaulted, and a lambda that reads and assigns
 * its value; read_into hands a table to json::read_record to fill a fresh record. Range and format
 * checks live in those readers (card text length, card seconds, font size ratio, colours, preset),
 * so a bad value fails the read before anything is encoded. The readers are templates over the
 * JSON type, instantiated at the end for json::Value and json::OrderedValue.
 */
#include "pipeline/records.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "json/record.hpp"
#include "json/write.hpp"

namespace velkaro::pipeline {

using json::Field;
using json::Presence;
using json::Status;

namespace {

// The index here is the EditKind value: edit_kind_name indexes by it and edit_kind_from_value
// casts a matched index back, so the order must follow the enum's.
constexpr std::array<std::string_view, 4> kEditKindNames = {"remove", "replace", "textOverVideo", "mute"};
// Indexed by DurationMode in the same way: "match" is read as DurationMode value 1.
constexpr std::array<std::string_view, 2> kDurationModeNames = {"fixed", "match"};

// The reader reserves no more than this many edits up front, whatever length
// the array claims.
constexpr std::size_t kMaxReservedEdits = 13107;

// Bounds on what no one means, refused before anything runs: the encoder
// would otherwise spend hours on the card, or minutes laying out its text.
template <class J>
json::Read<std::string> card_text(const J& value) {
  // Only a string that was read is measured; a read error passes through unchanged. The size
  // counts bytes, so a two-byte UTF-8 character counts as 2.
  auto text = json::read_string(value);
  if (text && text->size() > kMaxCardTextBytes) {
    return std::unexpected(
        fmt::format("invalid length {}, expected a card text of at most {} bytes", text->size(), kMaxCardTextBytes));
  }
  return text;
}

template <class J>
json::Read<double> card_seconds(const J& value) {
  // A number above kMaxCardSeconds is refused with the value as the JSON gave it; an error from
  // reading the number is passed on as it is.
  auto seconds = json::read_f64(value);
  if (seconds && *seconds > kMaxCardSeconds) {
    return std::unexpected(fmt::format("invalid value: {}, expected a card duration of at most {} seconds",
                                       json::describe(value), kMaxCardSeconds));
  }
  return seconds;
}

template <class R, class J, std::size_t N>
json::Read<R> read_into(const J& value, std::string_view struct_name, const std::array<Field<R, J>, N>& fields) {
  // The record starts value-initialised and read_record fills it from the table; on an error the
  // partly filled record is dropped and only the error is returned.
  R record{};
  if (auto read = json::read_record(value, struct_name, fields, record); !read) return std::unexpected(read.error());
  return record;
}

// Names as ffmpeg's colour table has them (`ffmpeg -colors`); it matches
// them in any case.
constexpr std::array<std::string_view, 140> kColourNames = {"AliceBlue",
                                                            "AntiqueWhite",
                                                            "Aqua",
                                                            "Aquamarine",
                                                            "Azure",
                                                            "Beige",
                                                            "Bisque",
                                                            "Black",
                                                            "BlanchedAlmond",
                                                            "Blue",
                                                            "BlueViolet",
                                                            "Brown",
                                                            "BurlyWood",
                                                            "CadetBlue",
                                                            "Chartreuse",
                                                            "Chocolate",
                                                            "Coral",
                                                            "CornflowerBlue",
                                                            "Cornsilk",
                                                            "Crimson",
                                                            "Cyan",
                                                            "DarkBlue",
                                                            "DarkCyan",
                                                            "DarkGoldenRod",
                                                            "DarkGray",
                                                            "DarkGreen",
                                                            "DarkKhaki",
                                                            "DarkMagenta",
                                                            "DarkOliveGreen",
                                                            "Darkorange",
                                                            "DarkOrchid",
                                                            "DarkRed",
                                                            "DarkSalmon",
                                                            "DarkSeaGreen",
                                                            "DarkSlateBlue",
                                                            "DarkSlateGray",
                                                            "DarkTurquoise",
                                                            "DarkViolet",
                                                            "DeepPink",
                                                            "DeepSkyBlue",
                                                            "DimGray",
                                                            "DodgerBlue",
                                                            "FireBrick",
                                                            "FloralWhite",
                                                            "ForestGreen",
                                                            "Fuchsia",
                                                            "Gainsboro",
                                                            "GhostWhite",
                                                            "Gold",
                                                            "GoldenRod",
                                                            "Gray",
                                                            "Green",
                                                            "GreenYellow",
                                                            "HoneyDew",
                                                            "HotPink",
                                                            "IndianRed",
                                                            "Indigo",
                                                            "Ivory",
                                                            "Khaki",
                                                            "Lavender",
                                                            "LavenderBlush",
                                                            "LawnGreen",
                                                            "LemonChiffon",
                                                            "LightBlue",
                                                            "LightCoral",
                                                            "LightCyan",
                                                            "LightGoldenRodYellow",
                                                            "LightGreen",
                                                            "LightGrey",
                                                            "LightPink",
                                                            "LightSalmon",
                                                            "LightSeaGreen",
                                                            "LightSkyBlue",
                                                            "LightSlateGray",
                                                            "LightSteelBlue",
                                                            "LightYellow",
                                                            "Lime",
                                                            "LimeGreen",
                                                            "Linen",
                                                            "Magenta",
                                                            "Maroon",
                                                            "MediumAquaMarine",
                                                            "MediumBlue",
                                                            "MediumOrchid",
                                                            "MediumPurple",
                                                            "MediumSeaGreen",
                                                            "MediumSlateBlue",
                                                            "MediumSpringGreen",
                                                            "MediumTurquoise",
                                                            "MediumVioletRed",
                                                            "MidnightBlue",
                                                            "MintCream",
                                                            "MistyRose",
                                                            "Moccasin",
                                                            "NavajoWhite",
                                                            "Navy",
                                                            "OldLace",
                                                            "Olive",
                                                            "OliveDrab",
                                                            "Orange",
                                                            "OrangeRed",
                                                            "Orchid",
                                                            "PaleGoldenRod",
                                                            "PaleGreen",
                                                            "PaleTurquoise",
                                                            "PaleVioletRed",
                                                            "PapayaWhip",
                                                            "PeachPuff",
                                                            "Peru",
                                                            "Pink",
                                                            "Plum",
                                                            "PowderBlue",
                                                            "Purple",
                                                            "Red",
                                                            "RosyBrown",
                                                            "RoyalBlue",
                                                            "SaddleBrown",
                                                            "Salmon",
                                                            "SandyBrown",
                                                            "SeaGreen",
                                                            "SeaShell",
                                                            "Sienna",
                                                            "Silver",
                                                            "SkyBlue",
                                                            "SlateBlue",
                                                            "SlateGray",
                                                            "Snow",
                                                            "SpringGreen",
                                                            "SteelBlue",
                                                            "Tan",
                                                            "Teal",
                                                            "Thistle",
                                                            "Tomato",
                                                            "Turquoise",
                                                            "Violet",
                                                            "Wheat",
                                                            "White",
                                                            "WhiteSmoke",
                                                            "Yellow",
                                                            "YellowGreen"};

// x264's preset names (x265 has the same ones).
constexpr std::array<std::string_view, 10> kPresetNames = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                                           "medium",    "slow",      "slower",   "veryslow", "placebo"};

// Case is folded only for ASCII A to Z; other bytes are compared as they are, and lengths must
// match, so "aliceblue" equals "AliceBlue".
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Empty text is refused, so a bare "#" or "0x" never passes as a hex colour.
bool hex_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// An opacity after "@": 0x and at most two hex digits, or a decimal from 0 to 1.
bool opacity_text(std::string_view text) {
  // "0xff" and "0x8" pass; "0x" fails because hex_digits refuses empty text, and "0x100" fails on
  // its length.
  if (text.starts_with("0x")) return text.size() <= 4 && hex_digits(text.substr(2));
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Empty text and a lone "." are refused.
  if (whole.empty() && fraction.empty()) return false;
  // A point must have digits after it, so "1." is refused while ".5" passes with an empty whole
  // part.
  if (!digits(whole) || !digits(fraction) || (point != std::string_view::npos && fraction.empty())) return false;
  // Leading zeros are skipped; a whole part of only zeros (or none) puts the value below 1
  // whatever its fraction.
  const std::size_t lead = whole.find_first_not_of('0');
  if (lead == std::string_view::npos) return true;  // 0, 0.5, .25
  // 1, 1.0, 001.000: nothing above one.
  return whole.substr(lead) == "1" && fraction.find_first_not_of('0') == std::string_view::npos;
}

// A colour ffmpeg takes: a name of its table, "random", or six or eight hex
// digits (RRGGBB, RRGGBBAA) after an optional "#" or "0x"; then, if wanted,
// "@" and an opacity. The card's filters take it as it is.
bool ffmpeg_colour(std::string_view text) {
  const auto at = text.find('@');
  const std::string_view colour = text.substr(0, at);
  if (at != std::string_view::npos && !opacity_text(text.substr(at + 1))) return false;
  // "random" is taken in any case and still may carry an opacity.
  if (same_letters(colour, "random")) return true;
  if (std::any_of(kColourNames.begin(), kColourNames.end(),
                  [&](std::string_view n) { return same_letters(n, colour); }))
    return true;
  // The hex form follows: "#FF0000", "0xff000080" and "ff0000" pass; "#fff" fails with three
  // digits.
  std::string_view digits = colour;
  if (digits.starts_with('#')) {
    digits.remove_prefix(1);
  } else if (digits.starts_with("0x")) {
    digits.remove_prefix(2);
  }
  return (digits.size() == 6 || digits.size() == 8) && hex_digits(digits);
}

// The card style of a render, checked as it is read: a value the encoder or
// the filters would refuse fails the request before anything is encoded.
template <class J>
json::Read<double> font_size_ratio(const J& value) {
  // 0 is refused and 1 accepted; an error from reading the number is passed on unchanged.
  auto ratio = json::read_f64(value);
  if (ratio && !(*ratio > 0 && *ratio <= 1)) {
    return std::unexpected(
        fmt::format("invalid value: {}, expected a font size ratio above 0 and at most 1", json::describe(value)));
  }
  return ratio;
}

template <class J>
json::Read<std::string> colour(const J& value) {
  // An error from reading the string is passed on before the colour check runs.
  auto text = json::read_string(value);
  if (text && !ffmpeg_colour(*text)) {
    return std::unexpected(fmt::format(
        "invalid value: {}, expected a colour ffmpeg knows: a colour name, \"random\", or RRGGBB or RRGGBBAA after an "
        "optional # or 0x, with @ and an opacity from 0 to 1 or 0x00 to 0xff if wanted",
        json::describe(value)));
  }
  return text;
}

template <class J>
json::Read<std::string> preset(const J& value) {
  // The match is exact and case-sensitive, so "Medium" is refused.
  auto text = json::read_string(value);
  if (text && std::find(kPresetNames.begin(), kPresetNames.end(), *text) == kPresetNames.end()) {
    return std::unexpected(fmt::format(
        "invalid value: {}, expected an x264 preset: one of `ultrafast`, `superfast`, `veryfast`, `faster`, `fast`, "
        "`medium`, `slow`, `slower`, `veryslow`, `placebo`",
        json::describe(value)));
  }
  return text;
}

template <class J>
constexpr std::array<Field<CardStyle, J>, 6> kRenderStyleFields = {{
    {"fontFile", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.font_file); }},
    {"fontSizeRatio", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(font_size_ratio(v), r.font_size_ratio); }},
    {"textColor", Presence::Required, [](const J& v, CardStyle& r) { return json::assign(colour(v), r.text_color); }},
    {"backgroundColor", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(colour(v), r.background_color); }},
    {"fade", Presence::Required, [](const J& v, CardStyle& r) { return json::assign(json::read_f64(v), r.fade); }},
    {"preset", Presence::Required, [](const J& v, CardStyle& r) { return json::assign(preset(v), r.preset); }},
}};

template <class J>
constexpr std::array<Field<CardStyle, J>, 6> kCardStyleFields = {{
    {"fontFile", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.font_file); }},
    {"fontSizeRatio", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_f64(v), r.font_size_ratio); }},
    {"textColor", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.text_color); }},
    {"backgroundColor", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.background_color); }},
    {"fade", Presence::Required, [](const J& v, CardStyle& r) { return json::assign(json::read_f64(v), r.fade); }},
    {"preset", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.preset); }},
}};

template <class J>
constexpr std::array<Field<Edit, J>, 8> kEditFields = {{
    {"id", Presence::Required, [](const J& v, Edit& r) { return json::assign(json::read_string(v), r.id); }},
    {"kind", Presence::Required, [](const J& v, Edit& r) { return json::assign(edit_kind_from_value(v), r.kind); }},
    {"start", Presence::Required, [](const J& v, Edit& r) { return json::assign(json::read_f64(v), r.start); }},
    {"end", Presence::Required, [](const J& v, Edit& r) { return json::assign(json::read_f64(v), r.end); }},
    {"text", Presence::Defaulted, [](const J& v, Edit& r) { return json::assign(card_text(v), r.text); }},
    {"durationMode", Presence::Defaulted,
     [](const J& v, Edit& r) { return json::assign(duration_mode_from_value(v), r.duration_mode); }},
    {"duration", Presence::Defaulted, [](const J& v, Edit& r) { return json::assign(card_seconds(v), r.duration); }},
    {"enabled", Presence::Defaulted, [](const J& v, Edit& r) { return json::assign(json::read_bool(v), r.enabled); }},
}};

template <class J>
constexpr std::array<Field<RenderRequest, J>, 6> kRenderRequestFields = {{
    {"path", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_string(v), r.path); }},
    {"edits", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(edit_list_from_value(v), r.edits); }},
    {"output", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_string(v), r.output); }},
    {"container", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_string(v), r.container); }},
    {"style", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(checked_card_style_from_value(v), r.style); }},
    {"keepTemp", Presence::Defaulted,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_bool(v), r.keep_temp); }},
}};

// OrderedValue keeps the keys in this order; cardSeconds is null when the edit has no card length.
json::OrderedValue applied_to_value(const AppliedEdit& edit) {
  return {
      {"id", edit.id},
      {"kind", std::string(edit_kind_name(edit.kind))},
      {"requestedStart", json::number(edit.requested_start)},
      {"requestedEnd", json::number(edit.requested_end)},
      {"actualStart", json::number(edit.actual_start)},
      {"actualEnd", json::number(edit.actual_end)},
      {"cardSeconds", edit.card_seconds ? json::number(*edit.card_seconds) : json::OrderedValue(nullptr)},
  };
}

}  // namespace

// kind must be one of the four enumerators, as the array is indexed directly by its value.
std::string_view edit_kind_name(EditKind kind) { return kEditKindNames[static_cast<std::size_t>(kind)]; }

template <class J>
json::Read<CardStyle> card_style_from_value(const J& value) {
  return read_into(value, "struct CardStyle", kCardStyleFields<J>);
}

template <class J>
json::Read<CardStyle> checked_card_style_from_value(const J& value) {
  return read_into(value, "struct CardStyle", kRenderStyleFields<J>);
}

template <class J>
json::Read<EditKind> edit_kind_from_value(const J& value) {
  // read_variant gives the position of the matched name: "mute" gives 3, cast to the EditKind of
  // that value.
  auto index = json::read_variant(value, kEditKindNames, "one of `remove`, `replace`, `textOverVideo`, `mute`");
  if (!index) return std::unexpected(index.error());
  return static_cast<EditKind>(*index);
}

template <class J>
json::Read<DurationMode> duration_mode_from_value(const J& value) {
  auto index = json::read_variant(value, kDurationModeNames, "`fixed` or `match`");
  if (!index) return std::unexpected(index.error());
  return static_cast<DurationMode>(*index);
}

template <class J>
json::Read<std::vector<Edit>> edit_list_from_value(const J& value) {
  // A value that is not an array fails with a type error naming "a sequence".
  if (!value.is_array()) return std::unexpected(json::invalid_type(json::describe(value), "a sequence"));
  std::vector<Edit> edits;
  // An array of 20 reserves 20; a longer one than the cap is still read whole, the vector growing
  // past what was reserved.
  edits.reserve(std::min(value.size(), kMaxReservedEdits));
  // The first element that fails ends the read with its error, and no partial list is returned.
  for (const auto& element : value) {
    auto edit = read_into(element, "struct Edit", kEditFields<J>);
    if (!edit) return std::unexpected(edit.error());
    edits.push_back(std::move(*edit));
  }
  return edits;
}

template <class J>
json::Read<RenderRequest> render_request_from_value(const J& value) {
  return read_into(value, "struct RenderRequest", kRenderRequestFields<J>);
}

std::string render_result_to_json(const RenderResult& result) {
  // Applied edits are written in the order the result holds them.
  json::OrderedValue applied = json::OrderedValue::array();
  for (const auto& edit : result.applied) applied.push_back(applied_to_value(edit));
  // The keys appear in this order in the compact text.
  const json::OrderedValue value = {
      {"output", result.output},
      {"duration", json::number(result.duration)},
      {"originalDuration", json::number(result.original_duration)},
      {"warnings", result.warnings},
      {"applied", std::move(applied)},
      {"secondsEncoded", json::number(result.seconds_encoded)},
  };
  return json::to_compact(value);
}

// Explicit instantiations of each reader for one JSON type, so callers in other files can link
// them; the two uses below cover json::Value and json::OrderedValue.
#define VELKARO_RECORD_READERS(J)                                            \
  template json::Read<CardStyle> card_style_from_value<J>(const J&);         \
  template json::Read<CardStyle> checked_card_style_from_value<J>(const J&); \
  template json::Read<EditKind> edit_kind_from_value<J>(const J&);           \
  template json::Read<DurationMode> duration_mode_from_value<J>(const J&);   \
  template json::Read<std::vector<Edit>> edit_list_from_value<J>(const J&);  \
  template json::Read<RenderRequest> render_request_from_value<J>(const J&);

VELKARO_RECORD_READERS(json::Value)
VELKARO_RECORD_READERS(json::OrderedValue)

}  // namespace velkaro::pipeline
