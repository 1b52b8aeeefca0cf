## The manifold catalogue: the five names, each with the list that holds
## every fact of its manifold the R layer uses, built in its own file
## (manifold-<name>.R). The rest of the R code asks a manifold's list
## (`.manifold(name)$exp(X, V, basis)`) and never tells manifolds apart by
## their names. A new manifold is one more file and one more line here.
##
## The members of every list, in the order the files give them:
##
##   name                the manifold's name
## shapes
##   shape_rule(p, k)    the rule that points of p x k rows and columns
##                       (both at least 1) break, as text ("square p x p
##                       matrices"), or NULL
##   shape_name          a point's shape in words ("p x p")
##   dimension(d)        the dimension of the manifold of points of shape d
##                       (= c(p, k)): the number of tangent coordinates
##   embedded_length(d)  the length of the embedded vector of such a point
##   rows_are_points     whether an N x p matrix is a sample, a point per row
##   vector_is_point     whether a plain vector is a sample of one point
## points
##   point_problem(X, tol)  what makes a finite p x k matrix X no point of
##                       the manifold within tol, or NULL
##   screen(arr, M, tol, margin)  TRUE (or NA) for every point of the
##                       p x k x N array arr (M: arr as a p k x N matrix)
##                       that point_problem() may refuse, vectorised over
##                       the points, its thresholds looser by `margin`
##   project(X)          the nearest point to a finite X, list(point = ),
##                       or list(point = NULL, problem = why there is none)
##   hint                what the points should be, asked in a failure of
##                       the native code where no point is found off the
##                       manifold
## names
##   labels(v)           the row and column names (a list of two) that
##                       label a point's entries, from those of the sample
##   embedded_names(v, p, k)  the names of the entries of the embedded
##                       vector, from labels(v)
##   mean_labels(v)      the dimnames of the extrinsic mean, from labels(v)
## the exponential map
##   retract(Y)          a p x k matrix near the manifold taken onto it
##   exp(X, V, basis)    the exponential map at a point X of a finite
##                       tangent vector V, ending with retract(): a point,
##                       or the reason it cannot be represented as text;
##                       `basis` is basis(X) where exp_uses_basis, else NULL
##   exp_uses_basis      whether exp() needs basis(X)
##   exp_is_point        whether every finite result of exp() passes
##                       point_problem() at any tolerance
##   tangent_off(X, V)   how far the p x k matrix V is from the tangent
##                       space at X, measured as tangent_rule says (0 where
##                       every matrix is tangent)
##   tangent_rule        what a tangent vector is, ending in the measure
##                       (NULL where every matrix is tangent)
## tangent coordinates
##   basis(X)            what the coordinates at X need, made once (an
##                       orthonormal basis of the complement of X's columns,
##                       the square roots of an SPD X); NaN entries where X
##                       is no point
##   coordinates(L, X, basis)  the coordinates of the finite tangent
##                       vectors at X in the columns of L (each a vec(), as
##                       the native logarithms come), all at once: one
##                       column of coordinates per vector
##   coordinate_maps(X, basis)  list(to, from): the coordinates of one
##                       tangent vector (a vec()) and the way back
##   coordinate_names(v, p, k)  the names of the coordinates at p x k points
##                       whose variable names are v (from labels(v)): the
##                       entries they stand for, or the basis elements e1,
##                       e2, ... where those have no meaning in the variables
## the cut locus
##   cut_locus(arr, X, not_finite)  the positions of the points of arr on
##                       the cut locus of X, where the logarithm is not
##                       defined; NULL for a manifold without one
##   cut_from_logs       whether cut_locus() tells them from the native
##                       logarithms, of which it is given the positions
##                       whose values are not all finite (else it is asked
##                       before they are computed, with not_finite NULL)
##   cut_reason(ref, points)  why the logarithm at `ref` is not defined for
##                       such a point of the sample named `points` (NULL
##                       without a cut locus)
## means
##   extrinsic_problem(arr, tol)  why the extrinsic mean of the p x k x N
##                       array arr is not a (unique) point, judged within
##                       tol from the average of the embedded points, or
##                       NULL
##   extrinsic_unsettled  how such a mean is described ("not unique: ")
##   extrinsic_point(e, d)  the point whose embedding is nearest to an
##                       average e of embedded points of shape d = c(p, k):
##                       the extrinsic mean of those points (leave-one-out
##                       class means of cross_validate())
##   extrinsic_clear(k, variation, tol)  TRUE when the variation of the
##                       extrinsic mean (as the routine returns it) shows
##                       that extrinsic_problem() finds nothing, for points
##                       within tol of the manifold: then the whole sample
##                       need not be read again
##   mean                the facts of the intrinsic mean: lengths(V, m),
##                       cut(V, m), exact(arr, w, start), unique(arr, w,
##                       lengths), each NULL where the manifold has none
##                       (see intrinsic_mean.R)
## samples
##   uniform             list(shape(p, k), draw(p, k)): why runif_manifold()
##                       refuses p x k points besides k > p (a sentence, or
##                       NULL), and one uniform draw; NULL where there is no
##                       uniform distribution
##   no_uniform          what to draw instead, where uniform is NULL
##   angles_read_as      the manifold whose points principal_angles() reads
##                       a one-point sample on this one as
##   zero_dimension      what the manifold is where its dimension is 0, or
##                       NULL where it never is
## re-centring and parallel transport
##   transport           list(gap, project, length, transport, recenter)
##                       (R/transport.R says what each is), or NULL
##
## The five files are collated before this one (R sorts "manifold-" before
## "manifolds.R"), so that their lists exist when the catalogue is built;
## their members reach helpers of other files only from inside functions.
.catalogue <- list(
  euclidean = .euclidean_manifold,
  sphere = .sphere_manifold,
  spd = .spd_manifold,
  grassmann = .grassmann_manifold,
  stiefel = .stiefel_manifold)

.manifolds <- names(.catalogue)

## The list of the manifold of that name (one of the five).
.manifold <- function(name) .catalogue[[name]]

## A manifold name: exactly one of the five; returns it.
.check_manifold <- function(manifold) {
  if (!is.character(manifold) || length(manifold) != 1L || is.na(manifold)) {
    .fail("manifold must be one character string: one of ",
          .quote(.manifolds))
  }
  if (!manifold %in% .manifolds) {
    .fail("unknown manifold ", .quote(manifold), "; use one of ",
          .quote(.manifolds))
  }
  manifold
}

## The names of the manifolds whose samples may be matrices with one point
## per row, as the messages name them: the sphere first.
.row_manifolds <- function() {
  rows <- .manifolds[vapply(.catalogue, function(M) M$rows_are_points, NA)]
  rows <- rev(rows)
  if (length(rows) < 2L) {
    return(.quote(rows))
  }
  paste0(.quote(rows[-length(rows)]), " and ", .quote(rows[length(rows)]))
}
