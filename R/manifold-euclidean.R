## Euclidean space: the p x k real matrices, with the Frobenius metric. Its
## exponential map is X + V, its tangent coordinates are the entries of V,
## and it has no cut locus.

## The weighted arithmetic mean of Euclidean points, unless a start is
## given (from which the iteration reaches it in one step).
.euclidean_mean <- function(arr, weights, start = NULL) {
  if (!is.null(start)) {
    return(NULL)
  }
  list(mean = matrix(apply(arr, c(1L, 2L), function(v) sum(weights * v)),
                     dim(arr)[1L], dim(arr)[2L]),
       note = NULL)
}

## What re-centring (recenter()) and parallel transport (parallel_transport())
## need on euclidean: the members are described in R/transport.R.
.euclidean_transport <- list(
  gap = function(X, V) 0,
  project = function(X, V) V,
  length = function(X, V) sqrt(sum(V^2)),
  transport = function(V, X, Y) V,
  # translation by -M: the origin is 0
  recenter = function(arr, M) arr - as.vector(M)
)

.euclidean_manifold <- list(
  name = "euclidean",
  # shapes
  shape_rule = function(p, k) NULL,
  shape_name = "p x k",
  dimension = function(d) d[1L] * d[2L],
  embedded_length = function(d) d[1L] * d[2L],
  rows_are_points = TRUE,
  vector_is_point = FALSE,
  # points: every finite matrix is one
  point_problem = function(X, tol) NULL,
  # the sums of the points flag non-finite values (and, harmlessly, sums
  # that overflow)
  screen = function(arr, M, tol, margin) !is.finite(colSums(M)),
  project = function(X) list(point = X),
  hint = "are the values finite?",
  # names
  labels = function(v) v,
  embedded_names = function(v, p, k) .entry_names(v[[1L]], v[[2L]], p, k),
  mean_labels = function(v) v,
  # the exponential map
  retract = function(Y) Y,
  exp = function(X, V, basis) X + V,
  exp_uses_basis = FALSE,
  exp_is_point = TRUE,   # every finite matrix is a point
  tangent_off = function(X, V) 0,
  tangent_rule = NULL,
  # tangent coordinates: the entries themselves
  basis = function(X) list(),
  coordinates = function(L, X, basis) L,
  coordinate_maps = function(X, basis) list(to = identity, from = identity),
  # the entries of X - P, "a:b" as in embed_sample() (the row names alone
  # for p x 1 points), e1, e2, ... without names
  coordinate_names = function(v, p, k) {
    nm <- .entry_names(v[[1L]], v[[2L]], p, k)
    if (is.null(nm)) .basis_names(p * k) else nm
  },
  # the cut locus: none
  cut_locus = NULL,
  cut_from_logs = FALSE,
  cut_reason = NULL,
  # means
  extrinsic_problem = function(arr, tol) NULL,
  extrinsic_unsettled = "not well defined: ",
  extrinsic_point = function(e, d) matrix(e, d[1L], d[2L]),
  extrinsic_clear = function(k, variation, tol) TRUE,
  mean = list(exact = function(arr, weights, start) {
    .euclidean_mean(arr, weights, start)
  }),
  # samples
  uniform = NULL,
  no_uniform = "draw Euclidean points with rnorm()",
  angles_read_as = "grassmann",
  zero_dimension = NULL,
  # re-centring and parallel transport
  transport = .euclidean_transport)
