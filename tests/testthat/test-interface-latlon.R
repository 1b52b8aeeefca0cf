# Directions from latitude and longitude in degrees, and back.

test_that("the axes: x to (0, 0), y to (0, 90 E), z to the north pole", {
  s <- sphere_from_latlon(c(0, 0, 90, -90, 45), c(0, 90, 123, 0, 180))
  expected <- cbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0, 0, -1),
                    c(-1, 0, 1) / sqrt(2))
  expect_equal(unname(matrix(as.array(s), 3)), expected, tolerance = 1e-15)
  expect_identical(dimnames(as.array(s))[[1]], c("x", "y", "z"))
  back <- sphere_to_latlon(s)
  expect_equal(back$lat, c(0, 0, 90, -90, 45), tolerance = 1e-15)
  expect_equal(back$lon[c(1, 2, 5)], c(0, 90, 180), tolerance = 1e-15)
})

test_that("quakes epicentres: round trip and great-circle distances", {
  q <- quakes[1:40, ]
  s <- sphere_from_latlon(q$lat, q$long)
  back <- sphere_to_latlon(s)
  expect_equal(back$lat, q$lat, tolerance = 1e-13)
  # longitudes come back in (-180, 180]
  expect_equal(back$lon, ifelse(q$long > 180, q$long - 360, q$long), tolerance = 1e-13)
  # the haversine formula, on the unit sphere
  rad <- pi / 180
  hav <- function(i, j) {
    dlat <- (q$lat[j] - q$lat[i]) * rad
    dlon <- (q$long[j] - q$long[i]) * rad
    h <- sin(dlat / 2)^2 + cos(q$lat[i] * rad) * cos(q$lat[j] * rad) * sin(dlon / 2)^2
    2 * asin(sqrt(h))
  }
  D <- dist_intrinsic(s)
  ij <- cbind(c(1, 2, 5, 17), c(3, 30, 40, 18))
  expect_equal(D[ij], hav(ij[, 1], ij[, 2]), tolerance = 1e-10)
})

test_that("names label the points; bad coordinates are refused by position", {
  s <- sphere_from_latlon(c(a = 10, b = 20), c(0, 5))
  expect_identical(rownames(sphere_to_latlon(s)), c("a", "b"))
  expect_identical(names(dist_to_point(s, s[[1]])), c("a", "b"))
  expect_identical(.point_names(as.array(sphere_from_latlon(1, 2, names = "p"))), "p")
  expect_errors(list(
    lengths = list(quote(sphere_from_latlon(c(1, 2), 3)),
                   "lat and lon must have one length (lat has 2, lon has 1)"),
    na = list(quote(sphere_from_latlon(c(1, NA), c(2, 3))),
              "lat has a missing or non-finite value at position 2"),
    range = list(quote(sphere_from_latlon(c(10, 95), c(2, 3))),
                 "lat must lie in [-90, 90]; position 2 is 95"),
    text = list(quote(sphere_from_latlon(1, "2")), "lon must be a numeric vector of degrees"),
    names = list(quote(sphere_from_latlon(1, 2, names = c("a", "b"))),
                 "names must be a character vector with one name per point"),
    not_3d = list(quote(sphere_to_latlon(manifold_sample(list(c(0, 1)), "sphere"))),
                  paste0("x must be a sample of directions in R^3 on \"sphere\", ",
                         "not of 2 x 1 points on \"sphere\"")),
    not_sphere = list(quote(sphere_to_latlon(manifold_sample(list(c(0, 1, 0)), "euclidean"))),
                      paste0("x must be a sample of directions in R^3 on \"sphere\", ",
                             "not of 3 x 1 points on \"euclidean\""))
  ))
})
