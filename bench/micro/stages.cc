// Microbenchmarks of the run's stages, each on a graph built outside the
// timed loop: reading (bytes of text per second), the consistency check,
// the shuffle (random draws per second), the forward listing (merge steps
// per second) and the table (lines per second).
//
// Graph families, all from fixed seeds: uniform G(n, m) with n = 10^5,
// m = 10^6; R-MAT of scale 17 with 10^6 edges drawn; Barabasi-Albert with
// n = 10^5 and 10 edges per new node.  The listing also runs in a
// degree-descending node order on each family, which the program never uses,
// to show what its random order costs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <gorvo/graph_properties.h>
#include <gorvo/graphbase.h>
#include <gorvo/k3_ei_forward.h>
#include <gorvo/random.h>

#include "graphs.h"
#include "mygraph.h"
#include "report.h"
#include "support/discarding_buffer.h"

using namespace borvelin;

namespace {

enum Family { uniform, rmat, barabasi_albert };

const char* family_name(int family)
{
    switch (family) {
    case uniform: return "uniform";
    case rmat: return "rmat";
    default: return "ba";
    }
}

const std::string& graph_text(int family)
{
    static std::string texts[3];
    std::string& text = texts[family];
    if (text.empty()) {
        switch (family) {
        case uniform: text = bench::to_text(bench::gnm(100'000, 1'000'000, 1)); break;
        case rmat: text = bench::to_text(bench::rmat(17, 1'000'000, 1)); break;
        default: text = bench::to_text(bench::ba(100'000, 10, 1)); break;
        }
    }
    return text;
}

std::size_t edge_count(const MyGraph& graph)
{
    std::size_t entries = 0;
    for (const MyNode* node : graph)
        entries += node->size();
    return entries / 2;
}

// A graph of the family as the computing stage finds it (checked, shuffled
// with fixed bytes), or in degree-descending order.  Built once per process.
MyGraph& prepared_graph(int family, bool by_degree)
{
    static std::unique_ptr<MyGraph> graphs[3][2];
    auto& graph = graphs[family][by_degree];
    if (!graph) {
        graph = std::make_unique<MyGraph>();
        bench::read_graph(*graph, graph_text(family));
        bench::check_and_shuffle(*graph, 7);
        if (by_degree)
            bench::order_by_degree(*graph);
    }
    return *graph;
}

// ---- reading -------------------------------------------------------------

void BM_Read(benchmark::State& state)
{
    const auto edges = static_cast<std::size_t>(state.range(0));
    static std::map<std::size_t, std::string> texts;
    std::string& text = texts[edges];
    if (text.empty())
        text = bench::to_text(bench::gnm(static_cast<std::uint32_t>(edges / 10), edges, 1));
    for (auto _ : state) {
        auto graph = std::make_unique<MyGraph>();
        bench::Text_Buffer buffer(text);
        std::istream in(&buffer);
        Input::read(*graph, in);
        benchmark::DoNotOptimize(graph->data());
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_Read)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- check ---------------------------------------------------------------

// Before each check the node vector is put back in input order and every
// list in a fresh random order, as the reader leaves them.
void BM_Check(benchmark::State& state)
{
    MyGraph graph;
    bench::read_graph(graph, graph_text(static_cast<int>(state.range(0))));
    std::mt19937_64 random(5);
    const less_index li;
    for (auto _ : state) {
        state.PauseTiming();
        std::sort(graph.begin(), graph.end(), li);
        for (MyNode* node : graph)
            std::shuffle(node->begin(), node->end(), random);
        state.ResumeTiming();
        gorvo::T_check_graph<MyNode, MyGraph>{}(graph);
    }
    const std::size_t entries = 2 * edge_count(graph);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
    state.SetLabel(family_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Check)->DenseRange(uniform, barabasi_albert)->Unit(benchmark::kMillisecond);

// ---- shuffle ---------------------------------------------------------------

// Draws from fixed bytes in memory: the cost of the shuffle itself.  Items
// are randomNumber attempts, four bytes each.
void BM_Shuffle(benchmark::State& state)
{
    MyGraph& graph = prepared_graph(uniform, false);
    std::stringstream bytes(bench::random_bytes(bench::shuffle_bytes(graph), 11));
    std::int64_t words = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bytes.clear();
        bytes.seekg(0);
        state.ResumeTiming();
        gorvo::globalRandomStream = &bytes;
        gorvo::T_shuffle_graph<MyNode, MyGraph>{}(graph);
        gorvo::globalRandomStream = nullptr;
        words += static_cast<std::int64_t>(bytes.tellg()) / 4;
    }
    state.SetItemsProcessed(words);
}
BENCHMARK(BM_Shuffle)->Unit(benchmark::kMillisecond);

// Draws from the random device through a file stream whose buffer holds
// state.range(0) bytes (0: the library's default), as the program opens it.
// Items are the expected draws, one per node and one per list entry.
void BM_Shuffle_Device(benchmark::State& state)
{
    MyGraph& graph = prepared_graph(uniform, false);
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
    std::fstream device;
    if (!buffer.empty())
        device.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    device.open("/dev/urandom", std::ios::in | std::ios::binary);
    if (!device) {
        state.SkipWithError("cannot open /dev/urandom");
        return;
    }
    for (auto _ : state) {
        gorvo::globalRandomStream = &device;
        gorvo::T_shuffle_graph<MyNode, MyGraph>{}(graph);
        gorvo::globalRandomStream = nullptr;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (graph.size() + 2 * edge_count(graph))));
}
BENCHMARK(BM_Shuffle_Device)->Arg(0)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// ---- forward listing -------------------------------------------------------

// The listing with a triangle event that counts corners, as the statistics do.
struct Corner_Count : public gorvo::T_K3_Forward_Algorithm<MyNode, MyGraph> {
    void triangle_event(MyNode* a, MyNode* b, MyNode* c) override
    {
        ++a->triangles;
        ++b->triangles;
        ++c->triangles;
    }
};

// state.range(0): family; range(1): 1 for the degree-descending order.
template <typename Algorithm>
void BM_Forward(benchmark::State& state)
{
    MyGraph& graph = prepared_graph(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (MyNode* node : graph)
        node->triangles = 0;
    Algorithm algo;
    for (auto _ : state)
        algo.run(graph);
    state.SetItemsProcessed(state.iterations() * algo.triangle_ops());
    state.counters["triangles"] = static_cast<double>(algo.triangles());
    state.counters["merge_steps"] = static_cast<double>(algo.triangle_ops());
    state.counters["ns_per_step"] = benchmark::Counter(
        static_cast<double>(algo.triangle_ops()) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(family_name(static_cast<int>(state.range(0)))) +
                   (state.range(1) != 0 ? " degree order" : " random order"));
}
BENCHMARK(BM_Forward<gorvo::T_K3_Forward_Algorithm<MyNode, MyGraph>>)
    ->Name("BM_Forward_NoOpEvent")
    ->ArgsProduct({{uniform, rmat, barabasi_albert}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward<Corner_Count>)
    ->Name("BM_Forward_CornerEvent")
    ->ArgsProduct({{uniform, rmat, barabasi_albert}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The whole computing stage: clearing, listing and the totals.
void BM_Triangle_Properties(benchmark::State& state)
{
    MyGraph& graph = prepared_graph(static_cast<int>(state.range(0)), false);
    gorvo::T_triangle_properties<MyNode, MyGraph> algo;
    for (auto _ : state)
        algo.run(graph);
    state.counters["triangles"] = static_cast<double>(algo.triangles());
    state.SetLabel(family_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Triangle_Properties)->DenseRange(uniform, barabasi_albert)->Unit(benchmark::kMillisecond);

// ---- table -----------------------------------------------------------------

// state.range(0): 0 writes into a discarding stream (formatting alone), 1
// into /dev/null through a file stream, which pays the write per line that
// the flush after every line costs.
void BM_Table(benchmark::State& state)
{
    static MyGraph graph;
    if (graph.empty()) {
        bench::read_graph(graph, graph_text(uniform));
        gorvo::T_triangle_properties<MyNode, MyGraph> algo;
        algo.run(graph);
    }
    Discarding_Buffer discard;
    std::ofstream null_file;
    std::ostream* out = nullptr;
    std::ostream discarding(&discard);
    if (state.range(0) == 0) {
        out = &discarding;
    } else {
        null_file.open("/dev/null");
        out = &null_file;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(write_table(*out, graph));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * graph.size()));
    state.SetLabel(state.range(0) == 0 ? "discarding stream" : "/dev/null");
}
BENCHMARK(BM_Table)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
