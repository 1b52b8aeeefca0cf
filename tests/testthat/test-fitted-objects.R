# The methods of fitted objects (mdm, manifold_kmeans, tangent_pca and the
# summaries) check the parts they use before reading any, so that a damaged
# or hand-made object is refused in words.

s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0.8, 0.6, 0), c = c(0.8, 0, 0.6),
                           d = c(0.6, 0.8, 0)), "sphere")

test_that("damaged fitted objects are refused by their methods, naming the part", {
  fit <- mdm(s, c("x", "y", "y", "x"))
  set.seed(1)
  km <- manifold_kmeans(s, 2)
  pc <- tangent_pca(s, at = c(1, 0, 0))
  sp <- summary(pc)
  ss <- summary(s)
  with_part <- function(obj, ...) {
    o <- unclass(obj)
    parts <- list(...)
    o[names(parts)] <- parts
    structure(o, class = class(obj))
  }
  without <- function(obj, part) structure(unclass(obj)[setdiff(names(obj), part)],
                                           class = class(obj))
  other <- manifold_sample(list(diag(2)), "spd")
  expect_errors(list(
    mdm_number = list(quote(print(structure(1, class = "mdm"))),
      "x is not a valid mdm object: it is an object of type \"double\", not a list"),
    # a sample given the class (as a slip of class<- would)
    mdm_sample = list(quote(predict(structure(s, class = c("mdm", "manifold_sample")), s)),
      "object is not a valid mdm object: it has no geometry"),
    mdm_geometry = list(quote(predict(with_part(fit, geometry = "flat"), s)),
      "object is not a valid mdm object: its geometry is not \"intrinsic\" or \"extrinsic\""),
    mdm_means = list(quote(print(with_part(fit, means = other))),
      "x is not a valid mdm object: its means lie on \"spd\", not on \"sphere\""),
    mdm_sizes = list(quote(print(with_part(fit, sizes = 1))),
      "x is not a valid mdm object: its sizes is not 2 finite whole numbers >= 0"),
    mdm_classes = list(quote(print(with_part(fit, classes = NA_character_))),
      "x is not a valid mdm object: its classes is not a vector of class names"),
    km_empty = list(quote(print(structure(list(), class = "manifold_kmeans"))),
      "x is not a valid manifold_kmeans object: it has no size"),
    km_centers = list(quote(print(with_part(km, centers = s))),
      "x is not a valid manifold_kmeans object: its centers is not a sample of 2 points"),
    km_converged = list(quote(print(with_part(km, converged = NA))),
      "x is not a valid manifold_kmeans object: its converged is not TRUE or FALSE"),
    pca_sdev = list(quote(print(without(pc, "sdev"))),
      "x is not a valid tangent_pca object: it has no sdev"),
    pca_rotation = list(quote(predict(with_part(pc, rotation = diag(3)), s)),
      "object is not a valid tangent_pca object: its rotation is not a finite numeric matrix of 2 rows and 2 columns"),
    pca_center = list(quote(summary(with_part(pc, center = diag(2)))),
      "object is not a valid tangent_pca object: its center is a 2 x 2 matrix, not a point on \"sphere\""),
    pca_scores = list(quote(plot(with_part(pc, x = matrix(NaN, 3, 2)))),
      "x is not a valid tangent_pca object: its x is not a finite numeric matrix of 2 columns"),
    pca_manifold = list(quote(plot(with_part(pc, manifold = "circle"), type = "scores")),
      paste0("x is not a valid tangent_pca object: its manifold is not one of ",
             "\"euclidean\", \"sphere\", \"spd\", \"grassmann\", \"stiefel\"")),
    summary_pca = list(quote(print(with_part(sp, importance = "none"))),
      "x is not a valid summary.tangent_pca object: its importance is not a numeric matrix of 3 rows"),
    summary_sample = list(quote(print(with_part(ss, shape = c(3, 1, 1)))),
      "x is not a valid summary.manifold_sample object: its shape is not 2 finite whole numbers >= 1"),
    summary_names = list(quote(print(with_part(ss, variable_names = list("x")))),
      paste0("x is not a valid summary.manifold_sample object: its variable_names ",
             "is not a list of two character vectors or NULLs"))
  ))
  # the parts that may be absent, and objects the methods made, pass
  expect_length(capture.output(print(without(ss, "point_names"))), 7L)
  expect_identical(capture.output(print(with_part(fit, sizes = c(x = 2, y = 2))))[2],
                   "2 classes: x (2), y (2)")
})

test_that("print digits, plot arguments and predict on a sample are checked in words", {
  pc <- tangent_pca(s, at = c(1, 0, 0))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_errors(list(
    digits0 = list(quote(print(pc, digits = 0)), "digits must be one whole number from 1 to 22"),
    digits_raw = list(quote(print(summary(pc), digits = as.raw(3))),
                      "digits must be one whole number from 1 to 22"),
    graphics = list(quote(plot(pc, type = "scores", xlim = c(NA, 1))),
                    "the plot could not be drawn: need finite 'xlim' values"),
    sample_graphics = list(quote(plot(s, xlim = c(NA, 1))),
                           "the plot could not be drawn: need finite 'xlim' values"),
    predict_sample = list(quote(predict(s, s)), paste0(
      "predict() takes a fitted model, such as one of tangent_pca() or mdm(), ",
      "not a manifold_sample; give the sample as newdata"))
  ))
  expect_identical(capture.output(print(pc, digits = 2))[3],
                   capture.output(print(pc$sdev, digits = 2)))
})
