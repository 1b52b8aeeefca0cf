## Directions on the sphere S^2 from geographic coordinates and back.

#' Directions from Latitude and Longitude
#'
#' `sphere_from_latlon()` turns latitudes and longitudes in degrees into a
#' [manifold_sample()] of unit vectors of R^3 on `"sphere"`;
#' `sphere_to_latlon()` turns such a sample back.
#'
#' The axes: x points to latitude 0, longitude 0; y to latitude 0,
#' longitude 90 (east); z to the north pole, latitude 90. With
#' \eqn{\phi}{phi} the latitude and \eqn{\lambda}{lambda} the longitude in
#' radians, \deqn{(x, y, z) = (\cos\phi \cos\lambda,\ \cos\phi \sin\lambda,\ \sin\phi).}{(x, y, z) = (cos(phi) cos(lambda), cos(phi) sin(lambda), sin(phi)).}
#' The inverse is \eqn{\phi = \mathrm{atan2}(z, \sqrt{x^2 + y^2})}{phi = atan2(z, sqrt(x^2 + y^2))},
#' \eqn{\lambda = \mathrm{atan2}(y, x)}{lambda = atan2(y, x)}, in degrees,
#' so longitudes come back in (-180, 180] and the poles get longitude 0.
#' With `longitude = "east"` they come back in [0, 360) instead, degrees
#' east of the meridian 0, so that data around the dateline (such as
#' `quakes`, 165 to 188 degrees east) are not split into two ends of the
#' range.
#'
#' @param lat latitudes in degrees, numbers in \[-90, 90\].
#' @param lon longitudes in degrees, finite numbers of the same length as
#'   `lat` (any value; 190 is -170).
#' @param names the names of the points; by default the names of `lat`, or
#'   else of `lon`.
#' @param x a `manifold_sample` on `"sphere"` with points in R^3, or such
#'   points given plainly: a unit vector of length 3 (a mean, say), or an
#'   N x 3 matrix of one per row.
#' @param longitude `"signed"` for longitudes in (-180, 180], `"east"` for
#'   [0, 360).
#' @return `sphere_from_latlon()`: a `manifold_sample` of `length(lat)`
#'   points on `"sphere"`, with rows named `"x"`, `"y"`, `"z"`.
#'   `sphere_to_latlon()`: a data frame with columns `lat` and `lon`, one
#'   row per point, named by the point names.
#' @examples
#' q <- sphere_from_latlon(quakes$lat, quakes$long)
#' q
#' head(sphere_to_latlon(q))
#' m <- extrinsic_mean(q)
#' sphere_to_latlon(m$mean)                                # mean epicentre
#' range(sphere_to_latlon(q, longitude = "east")$lon)      # no split at 180
#' dist_to_point(q[1:3], m$mean) * 6371                   # km along the Earth
#' @keywords manip
#' @export
sphere_from_latlon <- function(lat, lon, names = NULL) {
  .check_given(c("lat", "lon"))
  for (arg in list(list(lat, "lat"), list(lon, "lon"))) {
    v <- arg[[1L]]
    if (!.numeric(v) || !is.null(dim(v))) {
      .fail(arg[[2L]], " must be a numeric vector of degrees")
    }
    bad <- which(!is.finite(v))
    if (length(bad) > 0L) {
      .fail(arg[[2L]], " has a missing or non-finite value at position ",
            bad[1L])
    }
  }
  if (length(lat) != length(lon)) {
    .fail("lat and lon must have one length (lat has ", length(lat),
          ", lon has ", length(lon), ")")
  }
  out <- which(abs(lat) > 90)
  if (length(out) > 0L) {
    .fail("lat must lie in [-90, 90]; position ", out[1L], " is ",
          lat[out[1L]])
  }
  if (is.null(names)) {
    names <- if (!is.null(base::names(lat))) base::names(lat) else
      base::names(lon)
  } else if (!is.character(names) || length(names) != length(lat)) {
    .fail("names must be a character vector with one name per point")
  }
  phi <- lat * pi / 180
  lambda <- lon * pi / 180
  xyz <- cbind(x = cos(phi) * cos(lambda), y = cos(phi) * sin(lambda),
               z = sin(phi))
  rownames(xyz) <- names
  manifold_sample(xyz, "sphere")
}

#' @rdname sphere_from_latlon
#' @export
sphere_to_latlon <- function(x, longitude = c("signed", "east")) {
  .check_given("x")
  longitude <- .check_choice(longitude, c("signed", "east"), "longitude")
  if (!inherits(x, "manifold_sample") && .numeric(x)) {
    x <- .points_given(x, c(3L, 1L), "sphere", "x")
  }
  arr <- .sample_array(x)
  if (.sample_manifold(x) != "sphere" || dim(arr)[1L] != 3L) {
    .fail("x must be a sample of directions in R^3 on \"sphere\", not of ",
          .shape_text(dim(arr)), " points on ", .quote(.sample_manifold(x)))
  }
  m <- matrix(arr, 3L)
  lon <- atan2(m[2L, ], m[1L, ]) * 180 / pi
  if (longitude == "east") {
    # (-180, 0) to (180, 360); a longitude that rounds to 360 is 0
    lon <- ifelse(lon < 0, lon + 360, lon)
    lon[lon >= 360] <- 0
  }
  data.frame(lat = atan2(m[3L, ], sqrt(m[1L, ]^2 + m[2L, ]^2)) * 180 / pi,
             lon = lon, row.names = .point_names(arr))
}
