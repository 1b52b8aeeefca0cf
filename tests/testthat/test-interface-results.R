# Results as R users read them: variable names kept and tangent coordinates
# named, points taken alike in every form, fitted objects that predict, the
# circle and east longitudes, messages that say what to do, plots.

stock_covs <- function() {
  r <- diff(log(EuStockMarkets))
  lapply(1:8, function(i) cov(r[(40 * i - 39):(40 * i), ]))
}

test_that("means, geodesics, modes and class means keep the variable names", {
  x <- manifold_sample(stock_covs(), "spd")
  vars <- colnames(EuStockMarkets)
  both <- list(vars, vars)
  pc <- tangent_pca(x, rank. = 2)
  cases <- list(
    intrinsic_mean = dimnames(intrinsic_mean(x)$mean),
    extrinsic_mean = dimnames(extrinsic_mean(x)$mean),
    geodesic = dimnames(as.array(geodesic(x[1], x[2], t = c(0, 0.5)))),
    geodesic_matrix = dimnames(as.array(geodesic(x[[1]], x[[2]], t = 1, manifold = "spd"))),
    exp_map = dimnames(as.array(exp_map(x[1], tangent_vectors(x[2:3], x[1])))),
    mode = dimnames(as.array(pc$modes$PC1)),
    mdm = dimnames(as.array(mdm(x, rep(c("a", "b"), 4))$means)),
    kmeans = dimnames(as.array(manifold_kmeans(x, 2)$centers))[1:2])
  want <- list(
    intrinsic_mean = both, extrinsic_mean = both,
    geodesic = c(both, list(NULL)), geodesic_matrix = c(both, list(NULL)),
    exp_map = c(both, list(NULL)),
    mode = c(both, list(c("-2sd", "-1sd", "0sd", "1sd", "2sd"))),
    mdm = c(both, list(c("a", "b"))), kmeans = both)
  for (nm in names(want)) expect_identical(cases[[nm]], want[[nm]], label = nm)
  # a Grassmann mean is one basis of a subspace: the row names alone
  f <- manifold_sample(list(diag(3)[, 1:2], qr.Q(qr(diag(3)[, 1:2] + 0.1))), "grassmann")
  arr <- as.array(f)
  dimnames(arr) <- list(c("u", "v", "w"), c("c1", "c2"), NULL)
  g <- manifold_sample(arr, "grassmann")
  expect_identical(dimnames(intrinsic_mean(g)$mean), list(c("u", "v", "w"), NULL))
  expect_identical(dimnames(intrinsic_mean(g)$mean), dimnames(extrinsic_mean(g)$mean))
})

test_that("tangent coordinates and loadings are named from the variables or the basis", {
  covs <- stock_covs()
  x <- manifold_sample(covs, "spd")
  spd_names <- c("DAX", "DAX:SMI", "SMI", "DAX:CAC", "SMI:CAC", "CAC", "DAX:FTSE",
                 "SMI:FTSE", "CAC:FTSE", "FTSE")
  stf <- manifold_sample(list(diag(3)[, 1:2]), "stiefel")
  cases <- list(
    spd = list(colnames(tangent_coordinates(x, x[[1]])), spd_names),
    spd_rotation = list(rownames(tangent_pca(x)$rotation), spd_names),
    spd_unnamed = list(colnames(tangent_coordinates(manifold_sample(list(diag(2)), "spd"), diag(2))),
                       c("v1", "v1:v2", "v2")),
    euclidean = list(colnames(tangent_coordinates(manifold_sample(rbind(c(a = 1, b = 2)), "euclidean"),
                                                  c(0, 0))), c("a", "b")),
    euclidean_unnamed = list(colnames(tangent_coordinates(manifold_sample(list(diag(2)), "euclidean"),
                                                          diag(2))), c("e1", "e2", "e3", "e4")),
    sphere = list(colnames(tangent_coordinates(sphere_from_latlon(0, 0), c(0, 0, 1))), c("e1", "e2")),
    grassmann = list(colnames(tangent_coordinates(manifold_sample(list(diag(3)[, 1:2]), "grassmann"),
                                                  diag(3)[, 1:2])), c("e1", "e2")),
    stiefel = list(colnames(tangent_coordinates(stf, stf[[1]])), c("e1", "e2", "e3")),
    grassmann_none = list(colnames(tangent_coordinates(manifold_sample(array(1, c(1, 1, 2)), "grassmann"),
                                                       matrix(1))), NULL))
  for (nm in names(cases)) expect_identical(cases[[nm]][[1]], cases[[nm]][[2]], label = nm)
  # the loadings are the rotation of the coordinates, in the order of their names
  pc <- tangent_pca(x)
  co <- tangent_coordinates(x, pc$center)
  expect_equal(unname(predict(pc)), unname(co %*% pc$rotation), tolerance = 1e-12)
})

test_that("tangent vectors carry their manifold and base point to exp_map()", {
  x <- manifold_sample(stock_covs(), "spd")
  v <- tangent_vectors(x, x[[1]])
  expect_identical(attr(v, "manifold"), "spd")
  expect_identical(attr(v, "at"), unname(x[[1]]))
  back <- list(exp_map(x[[1]], v), exp_map(v = v))
  # (tolerance: the native logarithm and the exponential, rounding of 1e-13
  # relative to entries of 1e-4)
  for (b in back) expect_equal(unname(as.array(b)), unname(as.array(x)), tolerance = 1e-10)
  co <- tangent_coordinates(x, x[[1]])
  w <- coordinates_to_tangent(co, x[[1]], "spd")
  expect_identical(attr(w, "manifold"), "spd")
  expect_equal(unname(as.array(exp_map(x[[1]], w))), unname(as.array(x)), tolerance = 1e-10)
  # a plain matrix still needs the manifold
  expect_identical(error_of(exp_map(x[[1]], unclass(v)[1:2, ])),
                   paste0("manifold must be given when at is not a manifold_sample (or give at ",
                          "as a one-point manifold_sample)"))
  expect_identical(error_of(exp_map(v = unclass(v)[1:2, ])), "argument at is missing, with no default")
})

test_that("points are taken as one-point samples, matrices or vectors alike", {
  set.seed(2)
  s <- c(rvmf(10, c(0, 0, 1), 50), rvmf(10, c(1, 0, 0), 50))
  km <- manifold_kmeans(s, 2)
  c1 <- km$centers[1]
  c2 <- km$centers[2]
  want <- manifold_dist(c1[[1]], c2[[1]], "sphere")
  for (form in list(list(c1, c2), list(c1, c2[[1]]), list(c1[[1]], c2))) {
    expect_identical(manifold_dist(form[[1]], form[[2]]), want)
  }
  expect_identical(error_of(manifold_dist(c1[[1]], c2[[1]])),
                   "manifold must be given when neither a nor b is a manifold_sample")
  # sphere_to_latlon() of a unit vector, a 3 x 1 matrix, rows of a matrix
  m <- extrinsic_mean(s)$mean
  ll <- sphere_to_latlon(manifold_sample(list(m), "sphere"))
  expect_identical(sphere_to_latlon(m), ll)
  expect_identical(sphere_to_latlon(drop(m)), ll)
  expect_identical(nrow(sphere_to_latlon(rbind(c(1, 0, 0), c(0, 1, 0)))), 2L)
  expect_match(error_of(sphere_to_latlon(c(1, 1, 1))),
               "^x must be a manifold_sample on \"sphere\", one 3 x 1 point or points")
  # predict() of a plain matrix
  fit <- tangent_pca(manifold_sample(list(diag(3), diag(c(2, 1, 1)), diag(c(1, 3, 1))), "spd"))
  expect_identical(predict(fit, diag(3)), predict(fit, manifold_sample(list(diag(3)), "spd")))
  f <- mdm(s, rep(c("north", "east"), each = 10))
  expect_identical(predict(f, c(0, 0, 1))$class, factor("north", levels = c("east", "north")))
  expect_identical(predict(f, rbind(c(0, 0, 1), c(1, 0, 0)))$class,
                   factor(c("north", "east"), levels = c("east", "north")))
})

test_that("k-means predicts the nearest centre and gives the fitted centres", {
  set.seed(3)
  s <- c(rvmf(8, c(0, 0, 1), 30), rvmf(8, c(1, 0, 0), 30))
  names(s) <- paste0("p", 1:16)
  km <- manifold_kmeans(s, 2)
  expect_identical(predict(km), km$cluster)
  expect_identical(predict(km, s), km$cluster)
  d <- dist_intrinsic(s, km$centers)
  expect_identical(unname(predict(km, s[3:5])), unname(max.col(-d[3:5, ], "first")))
  fit <- fitted(km)
  expect_identical(names(fit), names(s))
  expect_identical(unname(as.array(fit)), unname(as.array(km$centers[km$cluster])))
  expect_identical(fitted(km, "classes"), km$cluster)
})

test_that("mdm class probabilities are the softmax of minus the squared distances", {
  x <- manifold_sample(stock_covs(), "spd")
  labels <- rep(c("early", "late"), each = 4)
  fit <- mdm(x, labels)
  cls <- predict(fit, x)
  p <- predict(fit, x, type = "prob")
  d2 <- cls$distances^2
  ref <- exp(-d2) / rowSums(exp(-d2))
  expect_equal(p, ref, tolerance = 1e-14)
  expect_equal(unname(rowSums(p)), rep(1, 8), tolerance = 1e-15)
  expect_identical(factor(colnames(p)[max.col(p, "first")], levels = fit$classes), unname(cls$class))
  # distances whose exponentials underflow still give probabilities
  expect_identical(Varnex:::.class_probabilities(rbind(c(40, 41))), rbind(c(1, exp(-81))))
  # distances near the largest double: (d_j - m)(d_j + m) does not overflow to Inf - Inf
  expect_identical(Varnex:::.class_probabilities(rbind(c(1e300, 1e300), c(1e300, 2e300))),
                   rbind(c(0.5, 0.5), c(1, 0)))
  expect_warning(p_inf <- Varnex:::.class_probabilities(rbind(c(Inf, Inf), c(0, 1))),
                 "^predict: the distances of point 1 to the class means are not all finite numbers; its probabilities are NaN$")
  expect_identical(p_inf[1, ], c(NaN, NaN))
  expect_identical(predict(fit, x, type = "class"), cls)
  expect_identical(error_of(predict(fit, x, type = "probability")),
                   "type must be one of \"class\", \"prob\"")
})

test_that("intrinsic_mean() results have a class and print", {
  m <- intrinsic_mean(manifold_sample(array(c(1, 4, 16), c(1, 1, 3)), "spd"))
  expect_s3_class(m, "intrinsic_mean")
  expect_identical(names(m), c("mean", "variance", "iterations", "converged"))
  expect_output(print(m), "^Intrinsic mean \\(1 x 1\\), converged after [0-9]+ iterations?; mean squared distance ")
  expect_identical(error_of(print(structure(list(), class = "intrinsic_mean"))),
                   "x is not a valid intrinsic_mean object: it has no mean")
})

test_that("angles on the circle and back", {
  deg <- c(a = 350, b = 10, c = 20, d = 180)
  w <- sphere_from_angle(deg, units = "degrees")
  expect_identical(names(w), names(deg))
  expect_identical(dimnames(as.array(w))[[1]], c("cos", "sin"))
  # (tolerance: the angle in radians rounded, deg * pi / 180 taken in another order)
  expect_equal(unname(as.array(w)[, 1, ]), unname(rbind(cos(deg * pi / 180), sin(deg * pi / 180))),
               tolerance = 1e-15)
  # back in [0, 360) and [0, 2 pi), to rounding of the angle (a few ulps of 360)
  expect_equal(sphere_to_angle(w, "degrees"), deg, tolerance = 1e-14)
  expect_equal(sphere_to_angle(sphere_from_angle(c(-pi / 2, 0, 3 * pi))), c(3 * pi / 2, 0, pi),
               tolerance = 1e-15)
  # the intrinsic mean of 350 and 10 degrees is 0 on the circle
  m <- intrinsic_mean(sphere_from_angle(c(350, 10), "degrees"))$mean
  expect_equal(sphere_to_angle(m, "degrees") %% 360, 0, tolerance = 1e-12)
  expect_errors(list(
    text = list(quote(sphere_from_angle("a")), "theta must be a numeric vector of angles"),
    na = list(quote(sphere_from_angle(c(1, NA))), "theta has a missing or non-finite value at position 2"),
    units = list(quote(sphere_from_angle(1, "hours")), "units must be one of \"radians\", \"degrees\""),
    names = list(quote(sphere_from_angle(1:2, names = "a")),
                 "names must be a character vector with one name per angle"),
    not_circle = list(quote(sphere_to_angle(sphere_from_latlon(0, 0))),
                      "x must be a sample of directions in R^2 on \"sphere\", not of 3 x 1 points on \"sphere\"")))
  skip_if_not_installed("circular")
  wind <- circular::wind
  expect_length(sphere_from_angle(wind), 310L)
  expect_identical(error_of(manifold_sample(wind, "sphere")),
                   paste0("point 1 is not a unit vector: its length is 59.7 (off by 5.9e+01; ",
                          "tolerance 1e-06); a numeric vector is one point: for 310 angles on the ",
                          "circle, use sphere_from_angle()"))
})

test_that("east longitudes keep Pacific data in one range", {
  q <- sphere_from_latlon(quakes$lat, quakes$long)
  east <- sphere_to_latlon(q, longitude = "east")
  signed <- sphere_to_latlon(q)
  expect_equal(range(east$lon), range(quakes$long), tolerance = 1e-12)
  expect_true(min(signed$lon) < 0 && max(signed$lon) > 0)
  expect_equal(east$lon %% 360, signed$lon %% 360, tolerance = 1e-12)
  expect_identical(east$lat, signed$lat)
  cases <- list(c(0, -90, 270), c(0, 0, 0), c(0, 180, 180), c(45, -1e-9, 360 - 1e-9))
  for (k in cases) {
    expect_equal(sphere_to_latlon(sphere_from_latlon(k[1], k[2]), "east")$lon, k[3],
                 tolerance = 1e-12)
  }
  expect_identical(error_of(sphere_to_latlon(q, "west")), "longitude must be one of \"signed\", \"east\"")
})

test_that("rwishart_spd(covariance = TRUE) gives W / df", {
  set.seed(5)
  W <- rwishart_spd(3, diag(c(2, 1)), df = 19)
  set.seed(5)
  S <- rwishart_spd(3, diag(c(2, 1)), df = 19, covariance = TRUE)
  expect_equal(as.array(S), as.array(W) / 19, tolerance = 1e-15)
  expect_identical(error_of(rwishart_spd(3, diag(2), 3, covariance = NA)),
                   "covariance must be TRUE or FALSE")
})

test_that("a frame far from orthonormal is refused with the way onto the manifold", {
  # (shapes is not loaded: loading it warns where rgl has no display)
  skip_if(!nzchar(system.file(package = "shapes")), "shapes is not installed")
  apes <- suppressWarnings(get(utils::data("apes", package = "shapes", envir = environment())))
  frames <- apes$x[, , 1:3]
  msg <- error_of(manifold_sample(frames, "stiefel"))
  expect_match(msg, "^point 1 does not have orthonormal columns: the largest entry of \\|X'X - I\\| is ")
  expect_match(msg, "; project = TRUE moves every point to the nearest point of \"stiefel\"$")
  moved <- suppressMessages(manifold_sample(frames, "stiefel", project = TRUE))
  expect_length(moved, 3L)
})

test_that("plot() of a sample takes a grouping and the scree plot has an x label", {
  s <- c(rvmf(5, c(0, 0, 1), 50), rvmf(5, c(1, 0, 0), 50))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 7 * 96, 5 * 96, res = 96)
  on.exit({ grDevices::dev.off(); unlink(file) })
  map <- plot(s, col = factor(rep(c("north", "east"), each = 5)))
  expect_identical(dim(map), c(10L, 2L))
  g <- Varnex:::.group_colours(factor(rep(c("north", "east"), each = 5)), 10L)
  expect_identical(g$levels, c("east", "north"))
  expect_identical(length(unique(g$colours)), 2L)
  expect_identical(g$col, g$colours[c(2, 2, 2, 2, 2, 1, 1, 1, 1, 1)])
  # colours stay colours, group names become groups
  expect_null(Varnex:::.group_colours(rep(c("red", "blue"), 5), 10L))
  expect_identical(Varnex:::.group_colours(rep(c("setosa", "virginica"), 5), 10L)$levels,
                   c("setosa", "virginica"))
  expect_identical(error_of(plot(s, col = factor(c(NA, rep("a", 9))))),
                   "col, a grouping of the points, has missing values")
  pc <- tangent_pca(s)
  seen <- new.env()
  suppressMessages(trace("barplot.default", bquote(assign("xlab", xlab, envir = .(seen))),
                         print = FALSE, where = asNamespace("graphics")))
  on.exit(suppressMessages(untrace("barplot.default", where = asNamespace("graphics"))), add = TRUE)
  plot(pc)
  expect_identical(seen$xlab, "Principal component")
})
