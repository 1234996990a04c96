// Reading and writing JSON on a document of about 1 MB shaped like the
// program's own records: a file listing and a clipboard history.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"

namespace {

const char* const WORDS[] = {"照片", "旅行", "会议纪要", "下载", "截图", "验证码", "文档", "音乐", "备份", "草稿"};

json::Value listing_entry(int i) {
    std::string name = std::string(WORDS[i % 10]) + "_" + std::to_string(20240000 + i) + ".jpg";
    return json::object({
        {"name", name},
        {"path", "/storage/emulated/0/DCIM/Camera/" + name},
        {"size", 1000 + static_cast<int64_t>(i) * 7919 % 50'000'000},
        {"mtime_ms", 1'700'000'000'000 + static_cast<int64_t>(i) * 60'000},
        {"is_dir", i % 17 == 0},
        {"mime", "image/jpeg"},
        {"ratio", 0.75 + (i % 7) * 0.01},
        {"tags", json::Array{WORDS[(i + 1) % 10], WORDS[(i + 3) % 10]}},
        {"thumb", nullptr},
    });
}

json::Value clip_entry(int i) {
    std::string text = "复制的文本第 " + std::to_string(i) + " 条：\"" + WORDS[i % 10] +
                       "\"\n第二行\t带制表符，还有 emoji 😀 和 URL https://example.invalid/a?b=" +
                       std::to_string(i * 31);
    return json::object({
        {"text", text},
        {"kind", i % 3 == 0 ? "url" : "text"},
        {"pinned", i % 11 == 0},
        {"at_ms", 1'700'000'000'000 + static_cast<int64_t>(i) * 1'000},
        {"source", json::object({{"device", "R58M12345"}, {"app", "com.example.notes"}})},
    });
}

const std::string& document_text() {
    static const std::string TEXT = [] {
        json::Array files;
        json::Array clips;
        for (int i = 0; i < 1850; ++i) files.push_back(listing_entry(i));
        for (int i = 0; i < 1200; ++i) clips.push_back(clip_entry(i));
        json::Value doc = json::object({{"files", std::move(files)}, {"clipboard", std::move(clips)}});
        return json::to_text(doc);
    }();
    return TEXT;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Into a fresh text each time, as a file or an answer is written.
void BM_Write(benchmark::State& state) {
    const json::Value doc = json::parse(document_text()).value();
    size_t size = 0;
    for (auto _ : state) {
        std::string out = json::to_text(doc);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

// Into one reused buffer: the writer's own cost without the growth of the text.
void BM_WriteReused(benchmark::State& state) {
    const json::Value doc = json::parse(document_text()).value();
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::write_value(doc, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteReused)->Unit(benchmark::kMillisecond);

// One automation request line, as the daemon reads them.
void BM_ParseRequestLine(benchmark::State& state) {
    const std::string line =
        R"({"id":"42","cmd":"tap","args":{"x":540,"y":1200,"display":0},"confirm":null,"note":"点一下"})";
    for (auto _ : state) {
        auto v = json::parse(line);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseRequestLine);

}  // namespace
