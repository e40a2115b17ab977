// Random simple graphs, with their adjacency matrix or as edge lists, for
// the brute-force oracles of the triangle tests.
#ifndef BORVELIN_TESTS_SUPPORT_RANDOM_GRAPH_H
#define BORVELIN_TESTS_SUPPORT_RANDOM_GRAPH_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "test_graph.h"

using Adjacency_Matrix = std::vector<std::vector<bool>>;

// Fills the empty `graph` with n nodes, node i at position i with node_index
// i, each pair joined with probability `density`, both ends stored.
inline Adjacency_Matrix fill_random_graph(Test_Graph& graph, std::uint32_t n, double density, std::mt19937& rng)
{
    std::bernoulli_distribution has_edge(density);
    for (std::uint32_t i = 0; i < n; ++i) {
        graph.push_back(new Test_Node());
        graph[i]->node_index = i;
    }
    Adjacency_Matrix adjacent(n, std::vector<bool>(n, false));
    for (std::uint32_t u = 0; u < n; ++u)
        for (std::uint32_t v = u + 1; v < n; ++v)
            if (has_edge(rng)) {
                adjacent[u][v] = adjacent[v][u] = true;
                graph[u]->push_back(graph[v]);
                graph[v]->push_back(graph[u]);
            }
    return adjacent;
}

using Random_Edge = std::pair<std::uint64_t, std::uint64_t>;

// A simple graph on nodes 0 .. n-1 with a few hubs: every pair joined with
// probability `density`, and the first `hubs` nodes joined to about half of
// the others.  The edges come in a shuffled order, each end first at random.
inline std::vector<Random_Edge> random_edges(std::uint32_t n, double density, std::uint32_t hubs, std::mt19937& rng)
{
    std::bernoulli_distribution coin(0.5), has_edge(density);
    std::vector<Random_Edge> edges;
    for (std::uint32_t u = 0; u < n; ++u)
        for (std::uint32_t v = u + 1; v < n; ++v)
            if (u < hubs ? coin(rng) : has_edge(rng))
                edges.push_back(coin(rng) ? Random_Edge{u, v} : Random_Edge{v, u});
    std::shuffle(edges.begin(), edges.end(), rng);
    return edges;
}

#endif
