#pragma once

#include "client/VeskTensor.hpp"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <stdexcept>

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

  // affinity: symmetric, non-negative, every row sum positive. Computes nDims + 1 eigenpairs
  // and returns columns 1 .. nDims of the embedding (the first, trivial direction left out;
  // fewer columns if fewer pairs were found).
  // Throws EigenSolverError when the graph has fewer than max(nDims + 2, 2 nDims + 3) nodes.
  Eigen::ArrayXXd train(SparseMatrix affinity, Index nDims);

  // n x m: the eigenvectors found, in order of increasing eigenvalue; m <= nDims + 1.
  const Eigen::MatrixXd& embedding() const { return mEmbedding; }
  // m x 1: the eigenvalues, in the same order.
  const Eigen::MatrixXd& eigenvalues() const { return mEigenvalues; }

  // Smallest node count train() accepts for nDims dimensions.
  static Index minimumNodes(Index nDims);

private:
  Eigen::MatrixXd mEmbedding;
  Eigen::MatrixXd mEigenvalues;
};

} // namespace vesk::algorithm
