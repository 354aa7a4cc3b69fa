// Throughput of the lexer, the object parser and the serializer over a
// large synthetic set of objects shaped like those of real files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/lexer.h"
#include "core/parse.h"
#include "core/serialize.h"

using namespace pagewren::core;

namespace {

// About 4 MB of indirect objects: page dictionaries, font dictionaries with
// width arrays, annotation dictionaries with strings, small streams.
const std::string& object_set() {
  // The lambda runs once, on the first call, and the string then lives until the program exits.
  // The benchmarks call this before their timing loops, so generating the data is not measured.
  static const std::string data = [] {
    // A fixed seed repeats the same sequence in each run, so runs of one build time the same
    // input.
    std::mt19937 rng(7);
    std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    char buf[256];
    int num = 1;
    while (s.size() < 4'000'000) {
      // num starts at 1, so the kinds repeat as font, annotation, stream, page: objects 1 to 4,
      // then 5 to 8.
      switch (num % 4) {
        case 0:
          // num is a multiple of 4 here, so num + 1 is a font and num + 3 a stream. snprintf cuts
          // off what does not fit in buf, which would drop the endobj, so a longer template needs
          // a larger buffer.
          std::snprintf(buf, sizeof buf,
                        "%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                        "/F1 %d 0 R /F2 %d 0 R >> /ProcSet [/PDF /Text] >> /Contents %d 0 R /Rotate 0 >>\nendobj\n",
                        num, num + 1, num + 2, num + 3);
          s += buf;
          break;
        case 1: {
          std::snprintf(buf, sizeof buf,
                        "%d 0 obj\n<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF#2BArial-BoldMT "
                        "/FirstChar 32 /LastChar 126 /FontDescriptor %d 0 R /Widths [",
                        num, num + 5);
          s += buf;
          // The 95 widths match the codes 32 to 126 inclusive.
          for (int i = 0; i < 95; ++i) {
            s += std::to_string(200 + static_cast<int>(rng() % 800));
            s += i % 16 == 15 ? '\n' : ' ';
          }
          s += "] /Encoding /WinAnsiEncoding >>\nendobj\n";
          break;
        }
        case 2:
          // Covers both string forms: a literal with escaped parentheses and a hexadecimal one.
          std::snprintf(buf, sizeof buf,
                        "%d 0 obj\n<< /Type /Annot /Subtype /Link /Rect [%.3f %.3f %.3f %.3f] /Border [0 0 0] "
                        "/A << /S /URI /URI (https://example.com/page\\(%d\\)) >> /T <FEFF00410042> /F 4 >>\nendobj\n",
                        num, (rng() % 60000) / 100.0, (rng() % 80000) / 100.0, (rng() % 60000) / 100.0,
                        (rng() % 80000) / 100.0, num);
          s += buf;
          break;
        default: {
          std::string content = "BT /F1 12 Tf 72 712 Td (Hello, world) Tj ET 0.5 0.5 0.5 rg 10 10 100 50 re f\n";
          // The length counts content alone, not the newline written before endstream.
          std::snprintf(buf, sizeof buf, "%d 0 obj\n<< /Length %zu >>\nstream\n", num, content.size());
          s += buf;
          s += content;
          s += "\nendstream\nendobj\n";
          break;
        }
      }
      ++num;
    }
    return s;
  }();
  return data;
}

// A content stream: numbers, operators, names and strings.
const std::string& content_stream() {
  static const std::string data = [] {
    std::mt19937 rng(11);
    std::string s;
    char buf[200];
    while (s.size() < 4'000'000) {
      // Mixes integers with two, three and four decimals, and puts negative numbers directly after
      // strings with no space between.
      std::snprintf(buf, sizeof buf,
                    "q 1 0 0 1 %.2f %.2f cm BT /F%u 9.96 Tf %.3f %.3f Td [(Word)-250(another)-333.3(w)]TJ ET "
                    "%.4f %.4f m %.4f %.4f l S Q\n",
                    (rng() % 60000) / 100.0, (rng() % 80000) / 100.0, static_cast<unsigned>(rng() % 9),
                    (rng() % 6000) / 10.0, (rng() % 8000) / 10.0, (rng() % 600000) / 1000.0,
                    (rng() % 800000) / 1000.0, (rng() % 600000) / 1000.0, (rng() % 800000) / 1000.0);
      s += buf;
    }
    return s;
  }();
  return data;
}

// Call it after the timing loop, when iterations() holds the full count. bytes is the amount
// handled in one pass; kIsRate divides the total by the elapsed time.
void set_throughput(benchmark::State& state, std::size_t bytes) {
  const auto total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["MB/s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}

void BM_LexObjects(benchmark::State& state) {
  const std::string& data = object_set();
  for (auto _ : state) {
    Lexer lx(data);
    Token t;
    std::size_t count = 0;
    for (;;) {
      // A false return is a lexer error, not the end of input, which arrives as an Eof token.
      // After SkipWithError the function must leave the loop itself.
      if (!lx.next_token(t)) {
        state.SkipWithError("lexer error");
        return;
      }
      if (t.kind == TokenKind::Eof) break;
      if (t.is_keyword(KeywordKind::Stream)) {
        // Step over the data as the parser would.
        lx.set_pos(data.find("endstream", lx.pos()));
      }
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  set_throughput(state, data.size());
}
BENCHMARK(BM_LexObjects)->Unit(benchmark::kMillisecond);

void BM_LexContentStream(benchmark::State& state) {
  const std::string& data = content_stream();
  for (auto _ : state) {
    Lexer lx(data);
    Token t;
    std::size_t count = 0;
    while (lx.next_token(t) && t.kind != TokenKind::Eof) ++count;
    benchmark::DoNotOptimize(count);
  }
  set_throughput(state, data.size());
}
BENCHMARK(BM_LexContentStream)->Unit(benchmark::kMillisecond);

// Shared body of the two parse benchmarks, which differ only in how stream bodies are held. One
// object in four has a stream, so only those can show a difference.
void parse_all(benchmark::State& state, StreamBodyMode mode) {
  const std::string& data = object_set();
  ParseOptions opts;
  opts.stream_mode = mode;
  for (auto _ : state) {
    // Starts past the header: object 1 is the first one written, so the first match is its
    // beginning.
    Parser p(data, data.find("1 0 obj"), opts);
    std::size_t count = 0;
    while (!p.lexer().at_end()) {
      auto obj = parse::parse_indirect_object(p);
      if (!obj) {
        // A newline follows the last endobj, so the parser may be asked for one more object;
        // running out of input there ends the pass normally.
        if (obj.error().kind == CoreErrorKind::UnexpectedEof) break;
        state.SkipWithError("parse error");
        return;
      }
      benchmark::DoNotOptimize(obj->object);
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  set_throughput(state, data.size());
}

void BM_ParseObjects(benchmark::State& state) { parse_all(state, StreamBodyMode::Copy); }
BENCHMARK(BM_ParseObjects)->Unit(benchmark::kMillisecond);

void BM_ParseObjectsSourceStreams(benchmark::State& state) { parse_all(state, StreamBodyMode::SourceRange); }
BENCHMARK(BM_ParseObjectsSourceStreams)->Unit(benchmark::kMillisecond);

// Parsing happens once, before the timing loop, so only writing is measured.
void BM_SerializeObjects(benchmark::State& state) {
  const std::string& data = object_set();
  std::vector<PdfObject> objects;
  Parser p(data, data.find("1 0 obj"));
  while (auto obj = parse::parse_indirect_object(p)) objects.push_back(std::move(obj->object));
  Bytes out;
  std::size_t written = 0;
  for (auto _ : state) {
    out.clear();
    for (const auto& o : objects) serialize::write_object(out, o);
    // Assigned, not summed, because set_throughput multiplies by the iterations. The rate is based
    // on bytes written, not on the size of the parsed input.
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_throughput(state, written);
}
BENCHMARK(BM_SerializeObjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
