#include "algorithm/learning/SpectralEmbedding.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using vesk::Index;
using vesk::algorithm::EigenSolverError;
using vesk::algorithm::SpectralEmbedding;
using Sparse = SpectralEmbedding::SparseMatrix;

namespace {

// Block-diagonal affinity of cliques (weight 1 inside a clique, self-loops included).
Eigen::MatrixXd cliques(const std::vector<Index>& sizes) {
  Index n = 0;
  for (Index s : sizes)
    n += s;
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
  Index at = 0;
  for (Index s : sizes) {
    A.block(at, at, s, s).setOnes();
    at += s;
  }
  return A;
}

// A connected graph with irregular weights: a ring plus random chords, self-loops of 1.
Eigen::MatrixXd randomGraph(Index n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> w(0.1, 1.0);
  std::uniform_int_distribution<Index> node(0, n - 1);
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(n, n);
  for (Index i = 0; i < n; ++i)
    A(i, (i + 1) % n) = A((i + 1) % n, i) = w(gen);
  for (Index k = 0; k < 2 * n; ++k) {
    Index i = node(gen), j = node(gen);
    if (i != j) A(i, j) = A(j, i) = w(gen);
  }
  return A;
}

// A graph with many stored entries: a band of neighbours `band` wide plus random chords
// (each pair with probability `chords`), weights in [0.75, 1], self-loops of 1.
Eigen::MatrixXd bandedGraph(Index n, Index band, double chords, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> w(0.75, 1.0), coin(0.0, 1.0);
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(n, n);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < i; ++j)
      if (i - j < band || coin(gen) < chords) A(i, j) = A(j, i) = w(gen);
  return A;
}

SpectralEmbedding::LowerMatrix lowerOf(const Eigen::MatrixXd& A) {
  const Sparse S = A.sparseView();
  return Sparse(S.triangularView<Eigen::Lower>()).cast<float>();
}

// trainLower turns its matrix into the Laplacian: each run is given its own.
void trainOnCopy(SpectralEmbedding& se, const SpectralEmbedding::LowerMatrix& lower, Index nDims,
                 Index threads) {
  SpectralEmbedding::LowerMatrix own = lower;
  se.trainLower(own, nDims, threads);
}

Eigen::MatrixXd laplacian(const Eigen::MatrixXd& A) {
  Eigen::VectorXd d = A.rowwise().sum().cwiseSqrt().cwiseInverse();
  return Eigen::MatrixXd::Identity(A.rows(), A.rows()) - d.asDiagonal() * A * d.asDiagonal();
}

Eigen::VectorXd trueSmallest(const Eigen::MatrixXd& A, Index count) {
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(laplacian(A));
  return es.eigenvalues().head(count);
}

void expectEigenpairs(const SpectralEmbedding& se, const Eigen::MatrixXd& A) {
  const Eigen::MatrixXd L = laplacian(A);
  for (Index j = 0; j < se.eigenvalues().rows(); ++j) {
    const Eigen::VectorXd x = se.embedding().col(j);
    EXPECT_NEAR(x.norm(), 1.0, 1e-6) << "column " << j << " has unit norm";
    EXPECT_LT((L * x - se.eigenvalues()(j) * x).norm(), 1e-3)
        << "column " << j << " is an eigenvector";
  }
}

} // namespace

TEST(SpectralEmbedding, TwoDisconnectedCliquesGiveEigenvalueZeroTwice) {
  for (Index m : {15, 250}) { // small pieces are solved densely, large ones by Lanczos
    const Eigen::MatrixXd A = cliques({m, m});
    SpectralEmbedding se;
    se.train(A.sparseView(), 2);
    ASSERT_EQ(se.eigenvalues().rows(), 3);
    EXPECT_NEAR(se.eigenvalues()(0), 0.0, 1e-4) << "clique size " << m;
    EXPECT_NEAR(se.eigenvalues()(1), 0.0, 1e-4) << "clique size " << m << ": the second 0 is found";
    EXPECT_NEAR(se.eigenvalues()(2), 1.0, 1e-4);
    expectEigenpairs(se, A);
    // The two null vectors separate the cliques: equal rows inside one, different across.
    const Eigen::MatrixXd E = se.embedding().leftCols(2);
    EXPECT_LT((E.row(0) - E.row(m - 1)).norm(), 1e-8);
    EXPECT_LT((E.row(m) - E.row(2 * m - 1)).norm(), 1e-8);
    EXPECT_GT((E.row(0) - E.row(m)).norm(), 0.05);
  }
}

TEST(SpectralEmbedding, WeakBridgeGivesSmallSecondEigenvalue) {
  const Index m = 15;
  Eigen::MatrixXd A = cliques({m, m});
  A(m - 1, m) = A(m, m - 1) = 0.01;
  SpectralEmbedding se;
  se.train(A.sparseView(), 2);
  const Eigen::VectorXd expected = trueSmallest(A, 3);
  ASSERT_EQ(se.eigenvalues().rows(), 3);
  EXPECT_NEAR(se.eigenvalues()(0), 0.0, 1e-6);
  EXPECT_GT(se.eigenvalues()(1), 1e-6) << "bridged cliques are connected";
  EXPECT_NEAR(se.eigenvalues()(1), expected(1), 1e-6);
  EXPECT_NEAR(se.eigenvalues()(2), expected(2), 1e-3);
  expectEigenpairs(se, A);
}

TEST(SpectralEmbedding, ManyComponentsAndIsolatedNodes) {
  // Cliques of 30 and 300 nodes, a ring of 40 and five isolated nodes: 8 components, so with
  // 10 dimensions the first 8 eigenvalues are 0 and each such vector lives on one component.
  Eigen::MatrixXd A = cliques({30, 300, 40, 1, 1, 1, 1, 1});
  A.block(330, 330, 40, 40).setIdentity();
  for (Index i = 0; i < 40; ++i)
    A(330 + i, 330 + (i + 1) % 40) = A(330 + (i + 1) % 40, 330 + i) = 0.5;
  SpectralEmbedding se;
  se.train(A.sparseView(), 10);
  ASSERT_EQ(se.eigenvalues().rows(), 11);
  const Eigen::VectorXd expected = trueSmallest(A, 11);
  for (Index j = 0; j < 11; ++j)
    EXPECT_NEAR(se.eigenvalues()(j), expected(j), 1e-4) << "eigenvalue " << j;
  expectEigenpairs(se, A);
}

TEST(SpectralEmbedding, ConnectedGraphMatchesDenseSolution) {
  struct Case {
    Index n, nDims;
  };
  for (Case c : {Case{10, 1}, Case{23, 10}, Case{100, 2}, Case{400, 10}}) {
    const Eigen::MatrixXd A = randomGraph(c.n, static_cast<unsigned>(c.n));
    SpectralEmbedding se;
    const Eigen::ArrayXXd out = se.train(A.sparseView(), c.nDims);
    ASSERT_EQ(se.eigenvalues().rows(), c.nDims + 1) << "n " << c.n;
    ASSERT_EQ(out.rows(), c.n);
    ASSERT_EQ(out.cols(), c.nDims);
    EXPECT_TRUE((out.matrix() - se.embedding().middleCols(1, c.nDims)).isZero(0.0))
        << "the result is the embedding without its first column";
    const Eigen::VectorXd expected = trueSmallest(A, c.nDims + 1);
    for (Index j = 0; j <= c.nDims; ++j) {
      EXPECT_NEAR(se.eigenvalues()(j), expected(j), 1e-4) << "n " << c.n << " eigenvalue " << j;
      EXPECT_GE(se.eigenvalues()(j), -1e-6);
      EXPECT_LE(se.eigenvalues()(j), 2.0);
      if (j > 0) {
        EXPECT_GE(se.eigenvalues()(j), se.eigenvalues()(j - 1) - 1e-9) << "increasing";
      }
    }
    expectEigenpairs(se, A);
  }
}

TEST(SpectralEmbedding, RefusesGraphsTooSmallForTheDimensions) {
  SpectralEmbedding se;
  const Eigen::MatrixXd A12 = randomGraph(12, 1);
  try {
    se.train(A12.sparseView(), 10);
    FAIL() << "12 nodes cannot carry 10 dimensions";
  } catch (const EigenSolverError& e) {
    EXPECT_NE(std::string(e.what()).find("23"), std::string::npos) << e.what();
  }
  const Eigen::MatrixXd A22 = randomGraph(22, 2);
  EXPECT_THROW(se.train(A22.sparseView(), 10), EigenSolverError) << "22 < 2 * 10 + 3";
  EXPECT_THROW(se.train(A22.sparseView(), 0), EigenSolverError) << "no dimension asked";
  Eigen::MatrixXd noWeight = randomGraph(30, 3);
  noWeight.row(4).setZero();
  noWeight.col(4).setZero();
  EXPECT_THROW(se.train(noWeight.sparseView(), 2), EigenSolverError) << "a node of degree 0";
  EXPECT_EQ(SpectralEmbedding::minimumNodes(10), 23);
  EXPECT_EQ(SpectralEmbedding::minimumNodes(50), 103);
}

TEST(SpectralEmbedding, OneSidedEntryJoinsItsComponents) {
  // Two cliques linked by a single entry below the diagonal only: the input is not symmetric,
  // but both ends of every stored entry must still land in one component.
  Eigen::MatrixXd A = cliques({30, 30});
  A(45, 3) = 0.5;
  SpectralEmbedding se;
  se.train(A.sparseView(), 2);
  ASSERT_EQ(se.eigenvalues().rows(), 3);
  EXPECT_TRUE(se.embedding().allFinite());
  EXPECT_TRUE(se.eigenvalues().allFinite());
}

TEST(SpectralEmbedding, ProductsSpreadOverThreadsGiveTheSamePairs) {
  // A graph large enough (about 260 000 stored entries) for its products to be cut into
  // several ranges.
  const Eigen::MatrixXd A = bandedGraph(1200, 40, 0.3, 3);
  const SpectralEmbedding::LowerMatrix lower = lowerOf(A);
  SpectralEmbedding one, four;
  trainOnCopy(one, lower, 6, 1);
  trainOnCopy(four, lower, 6, 4);
  ASSERT_EQ(one.eigenvalues().rows(), 7);
  ASSERT_EQ(four.eigenvalues().rows(), 7);
  for (Index j = 0; j < 7; ++j) {
    EXPECT_NEAR(one.eigenvalues()(j), four.eigenvalues()(j), 1e-8) << "eigenvalue " << j;
    EXPECT_NEAR(std::abs(one.embedding().col(j).dot(four.embedding().col(j))), 1.0, 1e-6)
        << "vector " << j;
  }
  expectEigenpairs(four, A);
}

TEST(SpectralEmbedding, ProductsGiveTheSameBitsOnAnyNumberOfThreads) {
  // Renders compare clusters byte for byte, so the embedding must not depend on the threads.
  struct Case {
    Eigen::MatrixXd affinity;
    std::vector<Index> threads;
  };
  // About a million stored entries, so that the products are cut into several ranges; and
  // about 2.7 million in twenty ranges, enough for the matrix to be fetched ahead of its use,
  // on more nodes than a failed Lanczos run may solve densely instead.
  const Case cases[] = {{bandedGraph(2000, 60, 0.45, 5), {2, 3, 4, 7}},
                        {bandedGraph(2600, 1300, 0.2, 7), {3}}};
  for (const Case& c : cases) {
    const SpectralEmbedding::LowerMatrix lower = lowerOf(c.affinity);
    SpectralEmbedding one;
    trainOnCopy(one, lower, 6, 1);
    ASSERT_EQ(one.eigenvalues().rows(), 7);
    expectEigenpairs(one, c.affinity);
    for (Index threads : c.threads) {
      SpectralEmbedding several;
      trainOnCopy(several, lower, 6, threads);
      ASSERT_EQ(several.eigenvalues().rows(), 7) << threads << " threads";
      EXPECT_EQ(several.eigenvalues(), one.eigenvalues()) << threads << " threads";
      EXPECT_EQ(several.embedding(), one.embedding()) << threads << " threads";
    }
  }
}

TEST(SpectralEmbedding, ComponentsAreTheSameOnAnyNumberOfThreads) {
  // Many small pieces and a few long chains, whose edges come in an order that links roots
  // late: every thread count gives the components a breadth-first search finds, numbered by
  // their lowest node.
  const Index n = 3000;
  std::mt19937 gen(7);
  std::uniform_int_distribution<Index> node(0, n - 1);
  std::vector<Eigen::Triplet<float>> entries;
  auto edge = [&](Index a, Index b) { entries.emplace_back(std::max(a, b), std::min(a, b), 0.5f); };
  for (Index i = 0; i + 1 < n; ++i)
    if (i % 97 != 0 && i % 5 != 4) edge(i, i + 1);
  for (Index k = 0; k < 60; ++k)
    edge(node(gen), node(gen));
  entries.emplace_back(10, 3, 0.0f); // an explicit zero joins nothing
  SpectralEmbedding::LowerMatrix A(n, n);
  A.setFromTriplets(entries.begin(), entries.end());

  std::vector<std::vector<Index>> next(static_cast<std::size_t>(n));
  for (Index k = 0; k < A.outerSize(); ++k)
    for (SpectralEmbedding::LowerMatrix::InnerIterator it(A, k); it; ++it)
      if (it.value() != 0.0f) {
        next[static_cast<std::size_t>(it.row())].push_back(it.col());
        next[static_cast<std::size_t>(it.col())].push_back(it.row());
      }
  std::vector<Index> expected(static_cast<std::size_t>(n), -1);
  Index count = 0;
  for (Index s = 0; s < n; ++s) {
    if (expected[static_cast<std::size_t>(s)] >= 0) continue;
    std::vector<Index> queue{s};
    expected[static_cast<std::size_t>(s)] = count;
    for (std::size_t q = 0; q < queue.size(); ++q)
      for (Index t : next[static_cast<std::size_t>(queue[q])])
        if (expected[static_cast<std::size_t>(t)] < 0) {
          expected[static_cast<std::size_t>(t)] = count;
          queue.push_back(t);
        }
    ++count;
  }
  ASSERT_GT(count, 100);

  for (Index threads = 1; threads <= 7; ++threads) {
    std::vector<Index> component;
    EXPECT_EQ(SpectralEmbedding::connectedComponents(A, component, threads), count) << threads;
    EXPECT_EQ(component, expected) << threads << " threads";
  }
}
