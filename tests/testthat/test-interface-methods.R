# Samples as R objects: combining, describing, converting and plotting.

dirs <- rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8), c = c(0, 1, 0),
              d = c(0.6, 0, 0.8))
s <- manifold_sample(dirs, "sphere")

test_that("c() joins samples on one manifold and one shape, names and all", {
  expect_identical(c(s[1:2], s[3:4]), s)
  expect_identical(c(s[4], s[1]), s[c(4, 1)])
  expect_identical(c(s), s)
  # unnamed points get "" beside named ones; all unnamed stay unnamed
  plain <- manifold_sample(list(c(0, 0, 1)), "sphere")
  expect_identical(dimnames(as.array(c(s[1], plain))), list(NULL, NULL, c("a", "")))
  expect_null(dimnames(as.array(c(plain, plain))))
  # the largest tolerance; the first sample's variable names
  loose <- manifold_sample(list(c(0, 0, 1)), "sphere", tol = 0.1)
  expect_identical(.sample_tol(c(s, loose)), 0.1)
  vars <- manifold_sample(list(c(x = 1, y = 0, z = 0)), "sphere")
  expect_identical(dimnames(as.array(c(vars, s[1]))),
                   list(c("x", "y", "z"), NULL, c("", "a")))
  spd2 <- manifold_sample(list(diag(2)), "spd")
  expect_errors(list(
    other_manifold = list(quote(c(s, manifold_sample(dirs, "euclidean"))),
                          paste0("argument 2 of c() lies on \"euclidean\", not on ",
                                 "\"sphere\" like argument 1")),
    other_shape = list(quote(c(s, manifold_sample(list(c(0, 1)), "sphere"))),
                       "argument 2 of c() has points of shape 2 x 1, not 3 x 1 like argument 1"),
    not_sample = list(quote(c(spd2, diag(2))),
                      paste0("argument 2 of c() must be a manifold_sample; make one ",
                             "with manifold_sample()"))
  ))
})

test_that("format, print, str and summary show the manifold, shape and size", {
  expect_identical(format(s), "<manifold_sample> 4 points on \"sphere\", each 3 x 1")
  expect_identical(capture.output(print(s)),
                   c("<manifold_sample> 4 points on \"sphere\", each 3 x 1",
                     "points: a b c d"))
  expect_identical(capture.output(str(s)),
                   " <manifold_sample> 4 points on \"sphere\", each 3 x 1; points: a b c d")
  expect_identical(capture.output(str(list(x = s[0])))[2],
                   " $ x: <manifold_sample> 0 points on \"sphere\", each 3 x 1")
  covs <- lapply(split(iris[1:4], iris$Species), cov)
  sm <- summary(manifold_sample(covs, "spd"))
  vars <- colnames(iris)[1:4]
  expect_identical(unclass(sm), list(
    manifold = "spd", n = 3L, shape = c(p = 4L, k = 4L), dimension = 10,
    embedded_length = 16, tol = 1e-6,
    point_names = c("setosa", "versicolor", "virginica"),
    variable_names = list(vars, vars)))
  expect_identical(capture.output(print(sm)), c(
    "Summary of a manifold_sample",
    "  manifold:           \"spd\"",
    "  points:             3",
    "  point shape:        4 x 4",
    "  manifold dimension: 10",
    "  embedded length:    16",
    "  tolerance:          1e-06",
    "  point names:        setosa versicolor virginica",
    paste("  row names:         ", paste(vars, collapse = " ")),
    paste("  column names:      ", paste(vars, collapse = " "))))
  # the dimension of each manifold, from its definition
  frames <- list(diag(5)[, 1:2])
  dims <- c(euclidean = 10, sphere = 4, spd = 15, grassmann = 6, stiefel = 7)
  for (m in names(dims)) {
    pt <- switch(m, euclidean = , grassmann = , stiefel = frames,
                 sphere = list(diag(5)[, 1]), spd = list(diag(5)))
    expect_identical(summary(manifold_sample(pt, m))$dimension, dims[[m]], label = m)
  }
})

test_that("as.matrix() is the embedded data matrix; as.array() the points", {
  covs <- lapply(split(iris[1:4], iris$Species), cov)
  spd <- manifold_sample(covs, "spd")
  expect_identical(as.matrix(spd), embed_sample(spd))
  expect_identical(as.matrix(s), dirs)
  expect_identical(dim(as.array(spd)), c(4L, 4L, 3L))
})

test_that("plot() draws the classical MDS map of the intrinsic distances", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({ grDevices::dev.off(); unlink(file) })
  map <- plot(s)
  expected <- cmdscale(dist_intrinsic(s), k = 2)
  expect_identical(unname(map), unname(expected))
  expect_identical(dimnames(map), list(c("a", "b", "c", "d"), c("mds1", "mds2")))
  expect_identical(plot(s, labels = FALSE, main = "directions", pch = 3), map)
  # three equal points have no positive eigenvalue: the map is padded with zeros
  same <- manifold_sample(list(1, 1, 1), "euclidean")
  expect_identical(unname(plot(same)), matrix(0, 3, 2))
  # distances whose squares overflow give the map in their units (the
  # same map up to the signs of its axes)
  line <- manifold_sample(list(c(1, 0), c(2, 0), c(4, 1)), "euclidean")
  far <- manifold_sample(lapply(list(c(1, 0), c(2, 0), c(4, 1)), `*`, 1e300), "euclidean")
  expect_equal(abs(plot(far) / 1e300), abs(plot(line)), tolerance = 1e-12)
  expect_errors(list(
    too_few = list(quote(plot(s[1:2])),
                   "plot() draws a two-dimensional map and needs at least 3 points; x has 2"),
    labels = list(quote(plot(s, labels = "yes")), "labels must be TRUE or FALSE")
  ))
})

test_that("hand-built or damaged samples are refused in words before any part is read", {
  good <- unclass(s)
  built <- function(o) structure(o, class = "manifold_sample")
  names_text <- "\"euclidean\", \"sphere\", \"spd\", \"grassmann\", \"stiefel\""
  broken <- list(
    number = list(built(1), paste0("it is an object of type \"double\", not a ",
                                   "list holding data, manifold and tol")),
    empty = list(built(list()), "it has no data"),
    # `$` would take `dat` for `data`: no partial matching
    partial = list(built(list(dat = good$data, manifold = "sphere")), "it has no data"),
    text_data = list(built(modifyList(good, list(data = array("a", c(3, 1, 1))))),
                     "its data is not a p x k x N double array"),
    no_manifold = list(built(good[c("data", "tol")]), "it has no manifold"),
    na_manifold = list(built(modifyList(good, list(manifold = NA_character_))),
                       "its manifold is not one character string"),
    two_names = list(built(modifyList(good, list(manifold = c("sphere", "spd")))),
                     "its manifold is not one character string"),
    other_name = list(built(modifyList(good, list(manifold = "Sphere"))),
                      paste0("its manifold \"Sphere\" is not one of ", names_text)),
    shape = list(built(modifyList(good, list(manifold = "spd"))),
                 "points on \"spd\" are square p x p matrices, not 3 x 1"),
    tol = list(built(modifyList(good, list(tol = NA))),
               "its tolerance is not one finite number >= 0"),
    # a tolerance that is itself of the class: its length() is not read
    tol_sample = list(built(modifyList(good, list(tol = built(1)))),
                      "its tolerance is not one finite number >= 0"))
  calls <- alist(length(x), x[1], x[[1]], print(x), format(x), str(x), summary(x),
                 as.array(x), as.matrix(x), plot(x), dist_intrinsic(x),
                 dist_extrinsic(s, x), embed_sample(x), extrinsic_mean(x),
                 tangent_vectors(x, c(1, 0, 0)), dist_to_point(x, c(1, 0, 0)),
                 intrinsic_mean(x), tangent_coordinates(x, c(1, 0, 0)),
                 tangent_pca(x), mdm(x, 1:4), manifold_kmeans(x, 2),
                 sphere_to_latlon(x), exp_map(x, c(0, 1, 0)))
  # each is named as the function's argument
  whose <- c(`dist_extrinsic(s, x)` = "y", `exp_map(x, c(0, 1, 0))` = "at",
             `str(x)` = "object", `summary(x)` = "object")
  for (b in names(broken)) {
    x <- broken[[b]][[1]]
    for (cl in calls) {
      label <- paste(b, deparse(cl))
      who <- if (deparse(cl) %in% names(whose)) whose[[deparse(cl)]] else "x"
      expect_identical(error_of(eval(cl)),
                       paste0(who, " is not a valid manifold_sample: ", broken[[b]][[2]]),
                       label = label)
    }
    expect_identical(error_of(c(s, x)), paste0(
      "argument 2 of c() is not a valid manifold_sample: ", broken[[b]][[2]]), label = b)
    expect_identical(error_of(manifold_sample(x, "sphere")), paste0(
      "data is not a valid manifold_sample: ", broken[[b]][[2]]), label = b)
  }
  # an object made without a tolerance is valid, with the default one
  expect_identical(.sample_tol(built(good[c("data", "manifold")])), 1e-6)
})
