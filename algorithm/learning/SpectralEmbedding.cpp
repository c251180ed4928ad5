#include "algorithm/learning/SpectralEmbedding.hpp"

#include "algorithm/graph/GraphComponents.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "algorithm/parallel/ParallelFor.hpp"

#include <Eigen/Eigenvalues>
#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace vesk::algorithm {

namespace {

using LowerMatrix = SpectralEmbedding::LowerMatrix;

constexpr double kTolerance = 1e-4;
// Residual limit for a returned pair to count as an eigenpair (the solver's own test is
// relative to the tolerance above).
constexpr double kResidualLimit = 10 * kTolerance;
constexpr double kRetryShift = 0.1;
// Components up to this size are solved densely: exact, and cheaper than a Lanczos run.
constexpr Index kDenseComponent = 200;
// Largest component a failed Lanczos run may fall back to a dense solution for.
constexpr Index kDenseFallback = 2500;
// Stored entries per part of a product, and the most parts a product is cut into.
constexpr Index kEntriesPerPart = 1 << 17;
constexpr Index kMaxParts = 64;

// The parts a product of a matrix with this many stored entries is cut into.
Index productParts(double entries) {
  return std::clamp<Index>(static_cast<Index>(entries / kEntriesPerPart), 1, kMaxParts);
}

struct EigenPairs {
  Eigen::VectorXd values;
  Eigen::MatrixXd vectors; // one column per value
};

// Asks for the cache line at `address` ahead of its use (a hint only: nothing changes if the
// compiler has no way to give it).
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// y = (L + shift I) x for the symmetric L held as its lower triangle: every stored entry
// below the diagonal is read once for both of its places. The columns are cut into ranges
// of about the same number of entries; each range sums into its own vector (the first into
// y itself), and the vectors are added at the end in the order of the ranges. The ranges
// depend on the matrix alone, never on the threads that share them out, so that a product
// (and the clusters made from it) is the same on any number of cores. This is the operator
// the Lanczos solver is given; its threads are kept from product to product.
class LowerProduct {
public:
  using Scalar = double;

  LowerProduct(const LowerMatrix& L, double shift, Index threads, const AnalysisProgress& progress)
      : mL(L), mShift(shift), mParts(productParts(static_cast<double>(L.nonZeros()))),
        mProgress(&progress), mTeam(std::min(mParts, threads > 0 ? threads : availableCores())) {
    const Index n = L.cols();
    const Index entries = L.nonZeros();
    const Index parts = mParts;
    mBounds.push_back(0);
    const int* outer = L.outerIndexPtr();
    for (Index p = 1; p < parts; ++p) {
      const Index target = entries * p / parts;
      const Index col = static_cast<Index>(std::lower_bound(outer, outer + n, target) - outer);
      mBounds.push_back(std::clamp(col, mBounds.back(), n));
    }
    mBounds.push_back(n);
    // A range's columns reach only the rows from its first column on; the rows above stay 0.
    mSums.resize(mBounds.size() - 2, Eigen::VectorXd::Zero(n));
  }

  Index rows() const { return mL.rows(); }
  Index cols() const { return mL.cols(); }

  // A stopped analysis leaves a long run here, before the team starts.
  void perform_op(const double* x, double* y) const {
    mProgress->stopIfAsked();
    const Index n = mL.cols();
    const Index parts = static_cast<Index>(mBounds.size()) - 1;
    auto range = [&](Index part) {
      double* out = part == 0 ? y : mSums[static_cast<std::size_t>(part - 1)].data();
      const Index first = mBounds[static_cast<std::size_t>(part)];
      std::fill(out + first, out + n, 0.0);
      addRange(first, mBounds[static_cast<std::size_t>(part + 1)], x, out);
    };
    if (parts == 1) {
      range(0);
    } else {
      // The members take the ranges one at a time, in order.
      std::atomic<Index> next{0};
      mTeam.run([&](Index) {
        for (Index part = next++; part < parts; part = next++)
          range(part);
      });
    }
    addSums(n, x, y);
  }

  // L times every column of X.
  Eigen::MatrixXd operator*(const Eigen::MatrixXd& X) const {
    Eigen::MatrixXd Y(X.rows(), X.cols());
    for (Index j = 0; j < X.cols(); ++j)
      perform_op(X.col(j).data(), Y.col(j).data());
    return Y;
  }

private:
  // A matrix too large to stay in the caches streams through once a product, its indices
  // beside its values, and the processor's own prefetching falls behind: each cache line of
  // both is asked for this many entries ahead, once per line. A smaller one stays in the
  // caches from product to product, where asking only costs time.
  static constexpr Index kPrefetchedEntries = Index{1} << 21;
  static constexpr Index kPrefetchAhead = 512;
  static constexpr Index kLineEntries = 64 / sizeof(float);

  void addRange(Index begin, Index end, const double* x, double* y) const {
    if (mL.nonZeros() >= kPrefetchedEntries)
      addColumns<true>(begin, end, x, y);
    else
      addColumns<false>(begin, end, x, y);
  }

  template <bool kPrefetch>
  void addColumns(Index begin, Index end, const double* x, double* y) const {
    const int* outer = mL.outerIndexPtr();
    const int* inner = mL.innerIndexPtr();
    const float* values = mL.valuePtr();
    const Index lastEntry = mL.nonZeros() - 1;
    for (Index j = begin; j < end; ++j) {
      Index p = outer[j];
      const Index last = outer[j + 1];
      const double xj = x[j];
      double sum = 0.0;
      if (p < last && inner[p] == j) { // the diagonal comes first in its column
        sum = static_cast<double>(values[p]) * xj;
        ++p;
      }
      auto add = [&](Index stop) {
        for (; p < stop; ++p) {
          const double v = values[p];
          const int i = inner[p];
          sum += v * x[i];
          y[i] += v * xj;
        }
      };
      if constexpr (kPrefetch) {
        while (p < last) {
          const Index ahead = std::min(p + kPrefetchAhead, lastEntry);
          prefetch(values + ahead);
          prefetch(inner + ahead);
          add(std::min(last, (p + kLineEntries) & ~(kLineEntries - 1)));
        }
      } else {
        add(last);
      }
      y[j] += sum;
    }
  }

  // y plus the sums of the later ranges in their order, then the shift. A range adds nothing
  // to the rows above its first column; adding its zeros there would change only a -0 into
  // +0, which adding one 0 at the end does as well.
  void addSums(Index n, const double* x, double* y) const {
    const auto parts = static_cast<Index>(mBounds.size()) - 1;
    for (Index part = 1; part < parts; ++part) {
      const double* sum = mSums[static_cast<std::size_t>(part - 1)].data();
      for (Index r = mBounds[static_cast<std::size_t>(part)]; r < n; ++r)
        y[r] += sum[r];
    }
    for (Index r = 0; r < mBounds[static_cast<std::size_t>(parts - 1)]; ++r)
      y[r] += 0.0;
    if (mShift != 0.0)
      Eigen::Map<Eigen::VectorXd>(y, n) += mShift * Eigen::Map<const Eigen::VectorXd>(x, n);
  }

  const LowerMatrix& mL;
  double mShift;
  Index mParts;
  const AnalysisProgress* mProgress;
  mutable WorkerTeam mTeam;
  std::vector<Index> mBounds;                 // column ranges, one per part
  mutable std::vector<Eigen::VectorXd> mSums; // the sums of parts 1 .. parts - 1
};

// Residual norms ||L x_j - lambda_j x_j|| of every returned pair.
Eigen::VectorXd residuals(const LowerProduct& L, const EigenPairs& pairs) {
  const Eigen::MatrixXd LV = L * pairs.vectors;
  return (LV - pairs.vectors * pairs.values.asDiagonal()).colwise().norm().transpose();
}

// A returned pair counts as an eigenpair when its residual stays below the limit and its
// vector has unit norm.
bool isEigenpair(double residual, const Eigen::VectorXd& x) {
  return std::isfinite(residual) && residual <= kResidualLimit && std::abs(x.norm() - 1.0) < 1e-6;
}

// The pairs of a connected component are right when there are as many as asked for, each is
// an eigenpair, and the first is the null pair, whose vector is known in advance (the square
// roots of the degrees). The Lanczos run can report success without the last condition.
bool checksOut(const LowerProduct& L, const EigenPairs& pairs, Index nev,
               const Eigen::VectorXd& null) {
  if (pairs.values.size() != nev || pairs.vectors.cols() != nev) return false;
  const Eigen::VectorXd r = residuals(L, pairs);
  for (Index j = 0; j < nev; ++j)
    if (!isEigenpair(r(j), pairs.vectors.col(j))) return false;
  return std::abs(pairs.vectors.col(0).dot(null)) >= 1.0 - 1e-6;
}

// The valid pairs of a run, with the null pair put in front when the run missed it.
EigenPairs salvage(const LowerProduct& L, const EigenPairs& pairs, Index nev,
                   const Eigen::VectorXd& null) {
  std::vector<Index> good;
  bool hasNull = false;
  const Eigen::VectorXd r = residuals(L, pairs);
  for (Index j = 0; j < pairs.values.size(); ++j) {
    if (!isEigenpair(r(j), pairs.vectors.col(j))) continue;
    if (std::abs(pairs.vectors.col(j).dot(null)) >= 1.0 - 1e-6) hasNull = true;
    good.push_back(j);
  }
  const Index extra = hasNull ? 0 : 1;
  const Index m = std::min<Index>(nev, static_cast<Index>(good.size()) + extra);
  EigenPairs out{Eigen::VectorXd(m), Eigen::MatrixXd(L.rows(), m)};
  if (!hasNull && m > 0) {
    out.values(0) = 0.0;
    out.vectors.col(0) = null;
  }
  for (Index k = extra; k < m; ++k) {
    out.values(k) = pairs.values(good[static_cast<std::size_t>(k - extra)]);
    out.vectors.col(k) = pairs.vectors.col(good[static_cast<std::size_t>(k - extra)]);
  }
  return out;
}

EigenPairs denseSmallest(const LowerMatrix& L, Index nev) {
  // The solver reads the lower triangle only, which is what L holds.
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(L.cast<double>())};
  const Index m = std::min<Index>(nev, L.rows());
  // L is positive semi-definite, so the smallest eigenvalues are also the smallest in
  // magnitude; rounding can leave a value a few epsilon below 0.
  return {solver.eigenvalues().head(m), solver.eigenvectors().leftCols(m)};
}

// The Lanczos run on L + shift I: nev pairs of smallest magnitude, Krylov size ncv, the
// all-ones start vector, at most n restarts. The shift leaves the Krylov spaces and the
// eigenvectors as they are.
EigenPairs lanczosSmallest(const LowerMatrix& L, Index nev, Index ncv, double shift, Index threads,
                           const AnalysisProgress& progress) {
  LowerProduct op(L, shift, threads, progress);
  Spectra::SymEigsSolver<LowerProduct> solver(op, nev, ncv);
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(L.rows());
  solver.init(ones.data());
  solver.compute(Spectra::SortRule::SmallestMagn, L.rows(), kTolerance,
                 Spectra::SortRule::SmallestMagn);
  EigenPairs pairs{solver.eigenvalues(), solver.eigenvectors()};
  pairs.values.array() -= shift;
  return pairs;
}

Index krylovSize(Index n, Index nDims) {
  const auto r = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
  return std::max<Index>(2 * nDims + 3, r);
}

// Eigenpairs of the Laplacian of one connected component, `null` its known null vector.
// The Lanczos run comes first (small pieces of a split graph are solved densely at once). On
// small graphs the run often loses the eigenvalue 0 while reporting success; with the
// spectrum shifted away from 0 it does not, so a run that does not check out is repeated on
// L + 0.1 I, then replaced by a dense solution for a component of moderate size.
EigenPairs solveComponent(const LowerMatrix& L, Index nev, Index ncv, const Eigen::VectorXd& null,
                          bool denseIfSmall, Index threads, const AnalysisProgress& progress) {
  const Index n = L.rows();
  if (nev >= n || (denseIfSmall && n <= kDenseComponent)) return denseSmallest(L, nev);

  const LowerProduct product(L, 0.0, threads, progress);
  EigenPairs pairs = lanczosSmallest(L, nev, ncv, 0.0, threads, progress);
  if (checksOut(product, pairs, nev, null)) return pairs;
  EigenPairs retry = lanczosSmallest(L, nev, ncv, kRetryShift, threads, progress);
  if (checksOut(product, retry, nev, null)) return retry;
  if (n <= kDenseFallback) return denseSmallest(L, nev);
  return salvage(product, retry, nev, null);
}

} // namespace

Index SpectralEmbedding::connectedComponents(const LowerMatrix& A, std::vector<Index>& component,
                                             Index threads) {
  GraphComponents components(A.rows());
  parallelForRuns(A.outerSize(), threads, [&](Index k) {
    for (LowerMatrix::InnerIterator it(A, k); it; ++it)
      if (it.value() != 0.0f && it.row() != it.col()) components.join(it.row(), k);
  });
  return components.label(component);
}

Index SpectralEmbedding::minimumNodes(Index nDims) {
  return std::max(nDims + 2, 2 * nDims + 3);
}

double SpectralEmbedding::workingBytes(Index n, double lowerEntries, Index nDims,
                                       std::span<const Index> componentSizes) {
  const double nodes = static_cast<double>(n);
  const double entryBytes = sizeof(float) + sizeof(int);
  const double parts = static_cast<double>(productParts(lowerEntries));
  const double ncv = static_cast<double>(krylovSize(n, nDims));
  const double nev = static_cast<double>(nDims + 1);
  Index dense = 0;
  for (const Index size : componentSizes)
    if (size <= kDenseFallback) dense = std::max(dense, size);
  const double pieces =
      componentSizes.size() > 1 ? lowerEntries * entryBytes + nodes * sizeof(int) : 0.0;
  // Beside the pieces of a split graph (entries and column starts), one step at a time: a
  // Lanczos run (its Krylov basis and vectors, the products' sums, the eigenvectors it
  // makes), the pairs it returns checked (their products and residuals), or a dense
  // solution of a component (its matrix, eigenvectors and workspace).
  const double lanczos = nodes * (ncv + 8.0 + parts + 2.0 * nev) * sizeof(double);
  const double checked = nodes * 4.0 * nev * sizeof(double);
  const double denseSolution = 3.0 * static_cast<double>(dense * dense) * sizeof(double);
  return pieces + std::max({lanczos, checked, denseSolution}) + nodes * 6.0 * sizeof(Index);
}

Eigen::ArrayXXd SpectralEmbedding::train(const SparseMatrix& A, Index nDims) {
  if (A.cols() != A.rows())
    throw EigenSolverError("The affinity matrix of a spectral embedding must be square");
  LowerMatrix lower = SparseMatrix(A.triangularView<Eigen::Lower>()).cast<float>();
  return trainLower(lower, nDims);
}

Eigen::ArrayXXd SpectralEmbedding::trainLower(LowerMatrix& L, Index nDims, Index threads,
                                              const AnalysisProgress& progress) {
  const Index n = L.rows();
  if (L.cols() != n)
    throw EigenSolverError("The affinity matrix of a spectral embedding must be square");
  if (nDims < 1) {
    throw EigenSolverError("A spectral embedding needs at least 1 dimension, got " +
                           std::to_string(nDims));
  }
  if (n < minimumNodes(nDims)) {
    throw EigenSolverError("Too few points for a spectral embedding of " + std::to_string(nDims) +
                           " dimensions: got " + std::to_string(n) + ", need at least " +
                           std::to_string(minimumNodes(nDims)));
  }

  // Row sums of the symmetric matrix: an entry below the diagonal counts for its row and
  // its column. A column's own sum is held aside while its entries are read, since no other
  // entry of the column adds to it, rather than stored and read back at every entry.
  L.makeCompressed();
  Eigen::VectorXd degree = Eigen::VectorXd::Zero(n);
  {
    const int* outer = L.outerIndexPtr();
    const int* inner = L.innerIndexPtr();
    const float* values = L.valuePtr();
    for (Index k = 0; k < n; ++k) {
      double own = degree(k);
      for (Index p = outer[k]; p < outer[k + 1]; ++p) {
        const double v = values[p];
        if (inner[p] != k) degree(inner[p]) += v;
        own += v;
      }
      degree(k) = own;
    }
  }
  if (!(degree.array() > 0.0).all() || !degree.allFinite()) {
    throw EigenSolverError("Every point of a spectral embedding needs a positive, finite weight");
  }
  // The null vector of each component's Laplacian is the square root of its degrees.
  const Eigen::VectorXd sqrtDegree = degree.cwiseSqrt();
  degree = sqrtDegree.cwiseInverse();

  // L = I - D A D with D = diag(1/sqrt(degree)), built in place on A's own structure.
  std::atomic<bool> fullDiagonal{true};
  {
    const int* outer = L.outerIndexPtr();
    const int* inner = L.innerIndexPtr();
    float* values = L.valuePtr();
    parallelForRuns(n, threads, [&](Index k) {
      bool hasDiagonal = false;
      for (Index p = outer[k]; p < outer[k + 1]; ++p) {
        double v = -static_cast<double>(values[p]) * degree(inner[p]) * degree(k);
        if (inner[p] == k) {
          v += 1.0;
          hasDiagonal = true;
        }
        values[p] = static_cast<float>(v);
      }
      if (!hasDiagonal) fullDiagonal.store(false, std::memory_order_relaxed);
    });
  }
  if (!fullDiagonal.load()) {
    // Nodes without a self-loop still get the 1 of the identity.
    LowerMatrix I(n, n);
    I.reserve(Eigen::VectorXi::Constant(n, 1));
    for (Index k = 0; k < L.outerSize(); ++k) {
      LowerMatrix::InnerIterator it(L, k);
      if (!(it && it.row() == k)) I.insert(k, k) = 1.0f;
    }
    L = L + I;
    L.makeCompressed();
  }

  const Index nev = nDims + 1;
  const Index ncv = krylovSize(n, nDims);

  std::vector<Index> component;
  const Index nComponents = connectedComponents(L, component, threads);

  EigenPairs result;
  try {
    if (nComponents == 1) {
      result = solveComponent(L, nev, ncv, sqrtDegree.normalized(), false, threads, progress);
    } else {
      // A Krylov space grown from one vector sees a repeated eigenvalue only once, and every
      // component contributes its own eigenvalue 0, so a disconnected graph is solved one
      // component at a time and the pairs are merged (the spectrum of L is their union).
      std::vector<std::vector<Index>> members(static_cast<std::size_t>(nComponents));
      std::vector<Index> local(static_cast<std::size_t>(n));
      for (Index i = 0; i < n; ++i) {
        auto& m = members[static_cast<std::size_t>(component[static_cast<std::size_t>(i)])];
        local[static_cast<std::size_t>(i)] = static_cast<Index>(m.size());
        m.push_back(i);
      }
      // Every entry of column j lies in j's component, and local numbers follow the global
      // order, so each component's matrix is filled column by column in compressed form.
      std::vector<Index> nonZeros(members.size(), 0);
      for (Index j = 0; j < n; ++j)
        nonZeros[static_cast<std::size_t>(component[static_cast<std::size_t>(j)])] +=
            L.outerIndexPtr()[j + 1] - L.outerIndexPtr()[j];
      std::vector<LowerMatrix> pieces(members.size());
      for (std::size_t c = 0; c < members.size(); ++c) {
        const auto nc = static_cast<Index>(members[c].size());
        pieces[c].resize(nc, nc);
        pieces[c].reserve(nonZeros[c]);
      }
      for (Index j = 0; j < n; ++j) {
        LowerMatrix& piece =
            pieces[static_cast<std::size_t>(component[static_cast<std::size_t>(j)])];
        const Index col = local[static_cast<std::size_t>(j)];
        piece.startVec(col);
        for (LowerMatrix::InnerIterator it(L, j); it; ++it)
          if (it.value() != 0.0f || it.row() == j) // an explicit 0 may join no components
            piece.insertBack(local[static_cast<std::size_t>(it.row())], col) = it.value();
      }
      for (LowerMatrix& piece : pieces)
        piece.finalize();
      // The pieces hold all of it now. Assigning an empty matrix would keep the storage.
      LowerMatrix().swap(L);

      struct Pair {
        double value;
        std::size_t component;
        Eigen::VectorXd vector;
      };
      std::vector<Pair> all;
      for (std::size_t c = 0; c < members.size(); ++c) {
        const auto nc = static_cast<Index>(members[c].size());
        const LowerMatrix& Lc = pieces[c];
        const Index nevC = std::min(nev, nc);
        const Index ncvC = std::min(nc, std::max(2 * nevC + 1, krylovSize(nc, 0)));
        Eigen::VectorXd null(nc);
        for (Index r = 0; r < nc; ++r)
          null(r) = sqrtDegree(members[c][static_cast<std::size_t>(r)]);
        EigenPairs pairs =
            solveComponent(Lc, nevC, ncvC, null.normalized(), true, threads, progress);
        LowerMatrix().swap(pieces[c]);
        for (Index j = 0; j < pairs.values.size(); ++j)
          all.push_back({pairs.values(j), c, pairs.vectors.col(j)});
        // Keep only the nev smallest so far: a graph of many components has no more use.
        std::stable_sort(all.begin(), all.end(), [](const Pair& a, const Pair& b) {
          return std::abs(a.value) < std::abs(b.value);
        });
        if (static_cast<Index>(all.size()) > nev) all.resize(static_cast<std::size_t>(nev));
      }
      const Index m = std::min<Index>(nev, static_cast<Index>(all.size()));
      result.values.resize(m);
      result.vectors = Eigen::MatrixXd::Zero(n, m);
      for (Index j = 0; j < m; ++j) {
        const Pair& p = all[static_cast<std::size_t>(j)];
        result.values(j) = p.value;
        const auto& nodes = members[p.component];
        for (std::size_t r = 0; r < nodes.size(); ++r)
          result.vectors(nodes[r], j) = p.vector(static_cast<Index>(r));
      }
    }
  } catch (const std::invalid_argument& e) {
    throw EigenSolverError(std::string("The eigen-solver refused the graph: ") + e.what());
  }

  mEmbedding = std::move(result.vectors);
  mEigenvalues = std::move(result.values);

  // Fewer columns when fewer pairs were found.
  const Index cols = std::min<Index>(nDims, std::max<Index>(mEmbedding.cols() - 1, 0));
  return mEmbedding.middleCols(std::min<Index>(1, mEmbedding.cols()), cols).array();
}

} // namespace vesk::algorithm
