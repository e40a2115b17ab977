#include <gorvo/clustering.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Per node: triangles and degree.
struct Node_Figures {
    std::uint64_t triangles;
    std::uint64_t degree;
};

gorvo::Clustering_Totals totals_of(const std::vector<Node_Figures>& nodes)
{
    gorvo::Clustering_Totals totals;
    for (const Node_Figures& n : nodes)
        totals.add(n.triangles, n.degree);
    return totals;
}

// A triangle 0-1-2 with a pendant node 3 at node 0, and an isolated node 4:
//
//   1---0---3     4
//    \ /
//     2
TEST(ClusteringTotals, SumAndAverageOverNodesOfDegreeTwoOrMore)
{
    const gorvo::Clustering_Totals totals = totals_of({{1, 3}, {1, 2}, {1, 2}, {0, 1}, {0, 0}});
    EXPECT_EQ(totals.corners, 3u);
    EXPECT_EQ(totals.triangles(), 1u);
    EXPECT_EQ(totals.triples, 5u);
    EXPECT_EQ(totals.averaged, 3u);
    // (1/3 + 1 + 1) / 3, the pendant and isolated nodes left out.
    EXPECT_EQ(totals.average<double>(), static_cast<double>((1.0L / 3 + 2) / 3));
    EXPECT_EQ(totals.average<float>(), static_cast<float>((1.0L / 3 + 2) / 3));
    EXPECT_FLOAT_EQ(gorvo::transitivity<float>(totals.triangles(), totals.triples), 0.6f);
    EXPECT_EQ(gorvo::transitivity_quotient(totals.triangles(), totals.triples), 0.6);
}

TEST(ClusteringTotals, NoNodeOfDegreeTwoHasNoAverage)
{
    const gorvo::Clustering_Totals totals = totals_of({{0, 1}, {0, 1}, {0, 0}});
    EXPECT_EQ(totals.triples, 0u);
    EXPECT_TRUE(std::isnan(totals.average<float>()));
    EXPECT_TRUE(std::isnan(totals.average<double>()));
    EXPECT_TRUE(std::isnan(gorvo::transitivity<float>(0, 0)));
    EXPECT_TRUE(std::isnan(gorvo::transitivity_quotient(0, 0)));
}

TEST(LocalClustering, NoneBelowDegreeTwoInEitherPrecision)
{
    for (const std::uint64_t degree : {0u, 1u}) {
        EXPECT_EQ(gorvo::triples_at(degree), 0u);
        EXPECT_TRUE(std::isnan(gorvo::local_clustering<float>(0, degree))) << degree;
        EXPECT_TRUE(std::isnan(gorvo::local_clustering<double>(0, degree))) << degree;
    }
    EXPECT_EQ(gorvo::triples_at(2), 1u);
    EXPECT_EQ(gorvo::local_clustering<float>(1, 2), 1.0f);
}

// The two precisions are the program's and networkx's: above 2^24 the
// single-precision operands are rounded first, so the float quotient is not
// the double one rounded.
TEST(LocalClustering, SinglePrecisionRoundsTheOperands)
{
    const std::uint64_t triangles = (std::uint64_t{1} << 24) + 1;  // rounds to 2^24 as a float
    const std::uint64_t degree = 8193;                              // 8193 * 8192 / 2 triples
    EXPECT_EQ(gorvo::local_clustering<float>(triangles, degree),
              static_cast<float>(std::uint64_t{1} << 24) / static_cast<float>(gorvo::triples_at(degree)));
    EXPECT_EQ(gorvo::local_clustering<double>(triangles, degree),
              static_cast<double>(triangles) / static_cast<double>(gorvo::triples_at(degree)));
}

// networkx writes the coefficient as 2T / (d (d - 1)); the Python core takes
// it from local_clustering<double>, which divides T by d (d - 1) / 2.
// Doubling both operands changes neither rounding, so the two agree, also
// beyond 2^53 where the operands are rounded.
TEST(LocalClustering, DoublePrecisionIsNetworkxQuotient)
{
    std::mt19937_64 random(20);
    for (int round = 0; round < 10000; ++round) {
        const std::uint64_t degree = 2 + random() % (round % 2 == 0 ? 1000 : 4000000000u);
        const std::uint64_t triangles = random() % (gorvo::triples_at(degree) + 1);
        ASSERT_EQ(gorvo::local_clustering<double>(triangles, degree),
                  static_cast<double>(2 * triangles) / static_cast<double>(degree * (degree - 1)))
            << "triangles " << triangles << ", degree " << degree;
    }
}

}  // namespace
