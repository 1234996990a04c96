// Decoding the big replies (a 1,000-entry listing, a 256 KiB chunk) and a
// whole chunk exchange over loopback against an in-process service.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "session/proto.hpp"
#include "session/rpc.hpp"

namespace {

constexpr uint32_t CHUNK = 262144;

std::string listing_payload(int entries) {
    std::string out;
    for (int i = 0; i < entries; ++i) {
        std::string e;
        proto::add_text(e, 1, "IMG_20240101_" + std::to_string(100000 + i) + ".jpg");
        proto::add_varint(e, 2, i % 10 == 0);
        proto::add_varint(e, 3, 3000000 + i * 17);
        proto::add_varint(e, 4, 1);
        proto::add_varint(e, 5, 1700000000 + i);
        proto::add_varint(e, 6, 1700000500 + i);
        proto::add_text(out, 1, e);
    }
    proto::add_varint(out, 2, 64000000000);
    proto::add_varint(out, 3, 128000000000);
    proto::add_text(out, 5, "/storage/emulated/0/DCIM/Camera");
    return out;
}

std::string chunk_payload(uint64_t offset, uint32_t size) {
    std::string out;
    out.reserve(size + 32);
    proto::add_text(out, 1, std::string(size, 'c'));
    proto::add_varint(out, 2, offset);
    proto::add_varint(out, 3, 100u * CHUNK);
    proto::add_varint(out, 4, 0);
    return out;
}

void BM_DecodeListing1000(benchmark::State& state) {
    const std::string payload = listing_payload(1000);
    for (auto _ : state) {
        auto l = proto::decode_listing(payload);
        benchmark::DoNotOptimize(l.entries.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeListing1000);

// Both variants start from a payload of their own, as a read record gives
// one; the difference is the decode.
void BM_DecodeChunk256K_Copied(benchmark::State& state) {
    const std::string payload = chunk_payload(0, CHUNK);
    for (auto _ : state) {
        std::string received = payload;
        auto c = proto::decode_chunk(std::string_view(received));
        benchmark::DoNotOptimize(c.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeChunk256K_Copied);

void BM_DecodeChunk256K_Moved(benchmark::State& state) {
    const std::string payload = chunk_payload(0, CHUNK);
    for (auto _ : state) {
        std::string received = payload;
        auto c = proto::decode_chunk(std::move(received));
        benchmark::DoNotOptimize(c.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeChunk256K_Moved);

// Answers the handshake and every chunk request with a full chunk.
class ChunkService {
public:
    ChunkService()
        : reply_(rpc::frame_bytes(rpc::type::read_chunk, chunk_payload(0, CHUNK))),
          server_(listen_any(), [this](net::Socket& s) { serve(s); }) {}
    uint16_t port() const { return server_.port(); }

private:
    static net::Listener listen_any() {
        auto l = net::listen("127.0.0.1", 0);
        if (!l) throw std::runtime_error(l.error());
        return std::move(l).value();
    }

    void serve(net::Socket& s) {
        auto hello = rpc::read_frame(s);
        if (!hello || !rpc::write_frame(s, rpc::type::accepted, "")) return;
        while (auto request = rpc::read_frame(s)) {
            if (s.write_all(reply_) != net::Io::ok) return;
        }
    }

    std::string reply_;
    net::Server server_;  // last: its handlers use the reply
};

// One connection, handshake, request and reply per chunk, as transfers do.
void BM_ChunkRoundTrip_PerRequest(benchmark::State& state) {
    ChunkService service;
    uint64_t offset = 0;
    for (auto _ : state) {
        auto c = rpc::read_chunk("127.0.0.1", service.port(), "token", "/sdcard/big.bin", offset, CHUNK);
        if (!c || c->data.size() != CHUNK) {
            state.SkipWithError("chunk exchange failed");
            break;
        }
        offset += CHUNK;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}
BENCHMARK(BM_ChunkRoundTrip_PerRequest)->UseRealTime();

// The same over one kept connection, as the viewer reads a file's head.
void BM_ChunkRoundTrip_Kept(benchmark::State& state) {
    ChunkService service;
    auto conn = rpc::Connection::open("127.0.0.1", service.port(), "token");
    if (!conn) {
        state.SkipWithError("connection failed");
        return;
    }
    uint64_t offset = 0;
    for (auto _ : state) {
        auto c = conn->read_chunk("/sdcard/big.bin", offset, CHUNK);
        if (!c || c->data.size() != CHUNK) {
            state.SkipWithError("chunk exchange failed");
            break;
        }
        offset += CHUNK;
    }
    conn->close();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}
BENCHMARK(BM_ChunkRoundTrip_Kept)->UseRealTime();

}  // namespace
