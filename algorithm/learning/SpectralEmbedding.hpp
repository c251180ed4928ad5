#pragma once

#include "algorithm/parallel/AnalysisProgress.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <span>
#include <stdexcept>
#include <vector>

namespace vesk::algorithm {

// Raised when the eigen-solver cannot run on the graph it is given: too few nodes for the
// requested dimensions, or an affinity it cannot take (not square, a node without weight).
class EigenSolverError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Embeds the nodes of a weighted undirected graph in the eigenvectors of the smallest
// eigenvalues of its symmetric normalised Laplacian L = I - D^-1/2 A D^-1/2.
class SpectralEmbedding {
public:
  using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
  // The lower triangle (diagonal included) of a symmetric matrix, in single precision: half
  // the entries of the whole matrix at 4 + 4 bytes each. The solver's tolerance (1e-4) is far
  // above the rounding of the weights (6e-8); products are summed in double precision.
  using LowerMatrix = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;

  // affinity: symmetric, non-negative, every row sum positive. Computes nDims + 1 eigenpairs
  // and returns columns 1 .. nDims of the embedding (the first, trivial direction left out;
  // fewer columns if fewer pairs were found). Only the lower triangle is read.
  // Throws EigenSolverError when the graph has fewer than max(nDims + 2, 2 nDims + 3) nodes.
  Eigen::ArrayXXd train(const SparseMatrix& affinity, Index nDims);
  // The same from the affinity's lower triangle, which becomes the Laplacian's in place (and
  // is emptied when the graph falls apart into components), so that no copy of it is made:
  // Eigen's sparse matrices have no move constructor, and a moved one is copied. The
  // products of the eigen-solver are spread over `threads` threads (0: every core the
  // process may use).
  // A stopped `progress` ends it between the solver's products (AnalysisStopped).
  Eigen::ArrayXXd trainLower(LowerMatrix& affinity, Index nDims, Index threads = 0,
                             const AnalysisProgress& progress = {});

  // Bytes trainLower holds beside its argument at its peak, for n nodes, `lowerEntries`
  // stored entries, nDims dimensions and connected components of `componentSizes` nodes:
  // the Laplacian cut into one matrix per component when there are several, the solver's
  // Krylov basis, the products' partial sums, a dense solution of the largest component
  // small enough to be solved densely, and the embedding.
  static double workingBytes(Index n, double lowerEntries, Index nDims,
                             std::span<const Index> componentSizes);

  // n x m: the eigenvectors found, in order of increasing eigenvalue; m <= nDims + 1.
  const Eigen::MatrixXd& embedding() const { return mEmbedding; }
  // m x 1: the eigenvalues, in the same order.
  const Eigen::MatrixXd& eigenvalues() const { return mEigenvalues; }

  // Labels the connected components of a graph given by its lower triangle (self-loops and
  // explicit zeros join nothing), numbered in order of their lowest node; returns their count.
  // The entries are joined on `threads` threads (0: every core the process may use).
  static Index connectedComponents(const LowerMatrix& A, std::vector<Index>& component,
                                   Index threads = 1);

  // Smallest node count train() accepts for nDims dimensions.
  static Index minimumNodes(Index nDims);

private:
  Eigen::MatrixXd mEmbedding;
  Eigen::MatrixXd mEigenvalues;
};

} // namespace vesk::algorithm
