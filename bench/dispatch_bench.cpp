// How long the argument reader takes over a render request of 10,000 edits,
// from the JSON text as the host receives it and from the parsed value.
#include <benchmark/benchmark.h>

#include "commands/args.hpp"
#include "json/write.hpp"
#include "pipeline/records.hpp"

namespace {

using velkaro::json::OrderedValue;
using velkaro::json::Value;

// Builds the arguments as compact JSON text. Kinds cycle by i % 4, so 10,000 edits give 2,500 of
// each, and durationMode alternates by parity. Edit i runs from i * 10.25 for 4.5 seconds; edit 3,
// for example, spans 30.75 to 35.25.
std::string render_arguments(int edits) {
  static constexpr const char* kinds[] = {"remove", "replace", "textOverVideo", "mute"};
  OrderedValue list = OrderedValue::array();
  for (int i = 0; i < edits; ++i) {
    list.push_back({{"id", "edit-" + std::to_string(i)},
                    {"kind", kinds[i % 4]},
                    {"start", i * 10.25},
                    {"end", i * 10.25 + 4.5},
                    {"text", "Card number " + std::to_string(i)},
                    {"durationMode", i % 2 ? "match" : "fixed"},
                    {"duration", 10.0},
                    {"enabled", true}});
  }
  // The arguments object has the single member "request". It is built as an OrderedValue so that
  // to_compact writes the keys in the order given here.
  const OrderedValue request = {{"request",
                                 {{"path", "/movies/Long Movie (2019).mkv"},
                                  {"edits", std::move(list)},
                                  {"output", "/movies/Long Movie (2019) (edited).mkv"},
                                  {"container", "mkv"},
                                  {"style",
                                   {{"fontFile", ""},
                                    {"fontSizeRatio", 0.055},
                                    {"textColor", "white"},
                                    {"backgroundColor", "black"},
                                    {"fade", 0.75},
                                    {"preset", "fast"}}},
                                  {"keepTemp", false}}}};
  return velkaro::json::to_compact(request);
}

// Pairs the argument name with the reader instantiated over Value, the type that an Invocation's
// arguments are parsed into below.
const velkaro::Arg<velkaro::pipeline::RenderRequest> kRequest{"request",
                                                              &velkaro::pipeline::render_request_from_value<Value>};

void ReadRequestFromText(benchmark::State& state) {
  const std::string text = render_arguments(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Parsing inside the loop means each iteration times Value::parse of the whole text plus the
    // argument read.
    velkaro::Invocation call{"render", Value::parse(text), nullptr};
    auto request = velkaro::take_argument(call, kRequest);
    benchmark::DoNotOptimize(request);
  }
  // Integer division gives the label, so a 10,500-byte text is labelled 10 KiB.
  state.SetLabel(std::to_string(text.size() / 1024) + " KiB of JSON");
}

void ReadRequestFromValue(benchmark::State& state) {
  // Parsed once before the loop, so every iteration reads the same value and only take_argument is
  // timed.
  const velkaro::Invocation call{"render", Value::parse(render_arguments(static_cast<int>(state.range(0)))), nullptr};
  for (auto _ : state) {
    auto request = velkaro::take_argument(call, kRequest);
    benchmark::DoNotOptimize(request);
  }
}

// Arg(10000) is what state.range(0) returns; both results are shown in milliseconds.
BENCHMARK(ReadRequestFromText)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadRequestFromValue)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
