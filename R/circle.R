## The circle as the sphere in R^2: angles and the unit vectors
## (cos t, sin t), and the hints that lead to them.

#' Directions on the Circle from Angles
#'
#' `sphere_from_angle()` turns angles into a [manifold_sample()] of unit
#' vectors \eqn{(\cos\theta, \sin\theta)}{(cos(theta), sin(theta))} of R^2 on
#' `"sphere"`, the circle, so that circular data (wind directions, times of
#' day, orientations) take the package's means, distances and tests;
#' `sphere_to_angle()` turns such points back.
#'
#' The angle is measured counter-clockwise from the first axis, (1, 0), in
#' the numbers as given: an object of the `circular` package is read in its
#' units (when `units` is not given) but its zero and rotation are not
#' applied. `sphere_to_angle()` gives \eqn{\mathrm{atan2}(y, x)}{atan2(y, x)}
#' in \[0, 2 pi) (in \[0, 360) degrees), the range of circular statistics.
#'
#' A plain numeric vector given to [manifold_sample()] on `"sphere"` is one
#' point; when such a vector has more than three entries and is not of unit
#' length, the error says that angles are made into points by
#' `sphere_from_angle()`.
#'
#' @param theta the angles, a numeric vector of finite numbers.
#' @param units `"radians"` or `"degrees"`.
#' @param names the names of the points; by default the names of `theta`.
#' @param x a `manifold_sample` on `"sphere"` with points in R^2 (or such
#'   points given plainly, as an N x 2 matrix of one per row).
#' @return `sphere_from_angle()`: a `manifold_sample` of `length(theta)`
#'   points on `"sphere"`, with rows named `"cos"` and `"sin"`.
#'   `sphere_to_angle()`: a numeric vector of angles, named by the point
#'   names.
#' @seealso [sphere_from_latlon()] for directions in R^3,
#'   [intrinsic_mean()], which computes the exact mean on the circle.
#' @examples
#' w <- sphere_from_angle(c(350, 10, 20), units = "degrees")
#' w
#' sphere_to_angle(intrinsic_mean(w)$mean, units = "degrees")   # 6.67
#' sphere_to_angle(extrinsic_mean(w)$mean, units = "degrees")   # the mean direction
#' try(manifold_sample(c(350, 10, 20, 40), "sphere"))
#' @keywords manip
#' @export
sphere_from_angle <- function(theta, units = c("radians", "degrees"),
                              names = NULL) {
  .check_given("theta")
  if (missing(units) && inherits(theta, "circular")) {
    units <- attr(theta, "circularp")$units
  }
  units <- .check_choice(units, c("radians", "degrees"), "units")
  if (is.object(theta) && !inherits(theta, "circular") || !.numeric(theta) ||
      length(dim(theta)) > 1L) {
    .fail("theta must be a numeric vector of angles")
  }
  bad <- which(!is.finite(theta))
  if (length(bad) > 0L) {
    .fail("theta has a missing or non-finite value at position ", bad[1L])
  }
  if (is.null(names)) {
    names <- base::names(theta)
  } else if (!is.character(names) || length(names) != length(theta)) {
    .fail("names must be a character vector with one name per angle")
  }
  t <- as.double(theta) * .radians_per[[units]]
  xy <- cbind(cos = cos(t), sin = sin(t))
  rownames(xy) <- names
  manifold_sample(xy, "sphere")
}

## Radians in one unit of angle.
.radians_per <- list(radians = 1, degrees = pi / 180)

#' @rdname sphere_from_angle
#' @export
sphere_to_angle <- function(x, units = c("radians", "degrees")) {
  .check_given("x")
  units <- .check_choice(units, c("radians", "degrees"), "units")
  if (!inherits(x, "manifold_sample") && .numeric(x)) {
    x <- .points_given(x, c(2L, 1L), "sphere", "x")
  }
  arr <- .sample_array(x)
  if (.sample_manifold(x) != "sphere" || dim(arr)[1L] != 2L) {
    .fail("x must be a sample of directions in R^2 on \"sphere\", not of ",
          .shape_text(dim(arr)), " points on ", .quote(.sample_manifold(x)))
  }
  m <- matrix(arr, 2L)
  t <- atan2(m[2L, ], m[1L, ])
  t <- ifelse(t < 0, t + 2 * pi, t)
  t[t >= 2 * pi] <- 0
  t <- t / .radians_per[[units]]
  names(t) <- .point_names(arr)
  t
}

## What the refusal of a point by manifold_sample() adds to its reason: for
## a plain vector taken as one point (where the manifold takes one: the
## sphere) with more than three entries that is not a unit vector, that
## angles are points by sphere_from_angle(); else that project = TRUE moves
## the points onto the manifold (where the point has finite values, so that
## it can be moved). A function of the reason, for .check_points().
.refusal_hint <- function(data, manifold) {
  many_angles <- .manifold(manifold)$vector_is_point && is.numeric(data) &&
    is.null(dim(data)) && length(data) > 3L
  function(why) {
    if (grepl("non-finite", why, fixed = TRUE)) {
      return(NULL)
    }
    if (many_angles && grepl("not a unit vector", why, fixed = TRUE)) {
      return(paste0("; a numeric vector is one point: for ", length(data),
                    " angles on the circle, use sphere_from_angle()"))
    }
    paste0("; project = TRUE moves every point to the nearest point of ",
           .quote(manifold))
  }
}
