# The sample type: input forms, validation of names, shapes and values, and
# the methods.


u <- c(1, 0, 0)
v <- c(0, 0.6, 0.8)
w <- c(0, 1, 0)

test_that("array, list of matrices, list of vectors and row matrix give one sample", {
  arr <- array(c(u, v, w), c(3, 1, 3))
  from_array <- manifold_sample(arr, "sphere")
  expect_identical(unclass(from_array),
                   list(data = arr, manifold = "sphere", tol = 1e-6))
  for (form in list(list(u, v, w),
                    lapply(list(u, v, w), matrix, ncol = 1),
                    rbind(u, v, w, deparse.level = 0))) {
    expect_identical(manifold_sample(form, "sphere"), from_array)
  }
  # a data frame's column names are the variables
  expect_identical(as.array(manifold_sample(data.frame(rbind(u, v, w, deparse.level = 0)),
                                            "sphere")),
                   array(arr, dim(arr), list(c("X1", "X2", "X3"), NULL, NULL)))
  ints <- array(1:8, c(2, 2, 2))
  expect_identical(as.array(manifold_sample(ints, "euclidean")), ints + 0)
  expect_identical(as.array(manifold_sample(list(1:4, 5:8), "euclidean")),
                   array(as.double(1:8), c(4, 1, 2)))
  # a sample given again is taken as it is
  expect_identical(manifold_sample(from_array, "sphere"), from_array)
})

test_that("point names and variable names come from every input form", {
  named <- array(c(u, v), c(3, 1, 2), dimnames = list(NULL, NULL, c("a", "b")))
  for (form in list(list(a = u, b = v), rbind(a = u, b = v))) {
    expect_identical(as.array(manifold_sample(form, "sphere")), named)
  }
  xyz <- c("x", "y", "z")
  full <- array(c(u, v), c(3, 1, 2), dimnames = list(xyz, "c", c("a", "b")))
  expect_identical(as.array(manifold_sample(full, "sphere")), full)
  rows_named <- array(c(u, v), c(3, 1, 2), dimnames = list(xyz, NULL, c("a", "b")))
  for (form in list(structure(rbind(a = u, b = v), dimnames = list(c("a", "b"), xyz)),
                    list(a = setNames(u, xyz), b = v),
                    list(a = matrix(u, dimnames = list(xyz, NULL)), b = v))) {
    expect_identical(as.array(manifold_sample(form, "sphere")), rows_named)
  }
})

test_that("data frames, Matrix objects, vectors and points-first arrays are samples", {
  skip_if_not_installed("Matrix")
  A <- matrix(c(2, 1, 1, 3), 2, dimnames = list(c("a", "b"), c("a", "b")))
  B <- diag(2)
  plain <- manifold_sample(list(A, B), "spd")
  expect_identical(manifold_sample(list(as.data.frame(A), B), "spd"), plain)
  for (M in list(Matrix::Matrix(A), methods::as(A, "dgCMatrix"),
                 Matrix::nearPD(A)$mat, Matrix::nearPD(A))) {
    expect_equal(manifold_sample(list(M, B), "spd"), plain, tolerance = 1e-15)
  }
  # Matrix::nearPD() of an indefinite matrix: positive semi-definite, its
  # Cholesky factorisation may fail; project = TRUE lifts the zero eigenvalue
  psd <- Matrix::nearPD(matrix(c(1, 2, 2, 1), 2))
  s <- suppressMessages(manifold_sample(list(psd), "spd", project = TRUE))
  expect_gt(min(eigen(s[[1]])$values), 0)
  # one vector: one point on the sphere
  expect_identical(manifold_sample(c(a = 0.6, b = 0.8), "sphere"),
                   manifold_sample(list(c(a = 0.6, b = 0.8)), "sphere"))
  # N x p x p arrays, points first
  pts <- list(A, B, 2 * A)
  pkn <- array(unlist(pts), c(2, 2, 3))
  npk <- aperm(pkn, c(3, 1, 2))
  expect_identical(manifold_sample(npk, "spd", points_first = TRUE),
                   manifold_sample(pkn, "spd"))
  frames <- array(c(diag(3)[, 1:2], diag(3)[, 2:3]), c(3, 2, 2))
  expect_identical(manifold_sample(aperm(frames, c(3, 1, 2)), "stiefel",
                                   points_first = TRUE),
                   manifold_sample(frames, "stiefel"))
  hint <- function(shape) {
    paste0("; if the array holds the points along its first dimension (N x ",
           shape, "), give points_first = TRUE or use aperm(data, c(2, 3, 1))")
  }
  expect_errors(list(
    spd_first = list(quote(manifold_sample(npk, "spd")),
                     paste0("points on \"spd\" are square p x p matrices, not 3 x 2",
                            hint("p x p"))),
    stiefel_first = list(quote(manifold_sample(aperm(frames, c(3, 1, 2)), "stiefel")),
                         paste0("points on \"stiefel\" are p x k matrices with ",
                                "k <= p, not 2 x 3", hint("p x k"))),
    first_list = list(quote(manifold_sample(pts, "spd", points_first = TRUE)),
                      "points_first = TRUE is for an N x p x k array, not for a list"),
    first_matrix = list(quote(manifold_sample(rbind(u, v), "sphere", points_first = TRUE)),
                        paste0("points_first = TRUE is for an N x p x k array, not ",
                               "for data with 2 dimensions")),
    first_flag = list(quote(manifold_sample(npk, "spd", points_first = "yes")),
                      "points_first must be TRUE or FALSE"),
    text_in_list = list(quote(manifold_sample(list(data.frame(a = "x")), "euclidean")),
                        "every column of element 1 of the list must be numeric")
  ))
})

test_that("bad names, forms and shapes are refused with a clear message", {
  known <- paste0("one of \"euclidean\", \"sphere\", \"spd\", \"grassmann\", ",
                  "\"stiefel\"")
  I2 <- diag(2)
  expect_errors(list(
    unknown = list(quote(manifold_sample(list(u), "circle")),
                   paste0("unknown manifold \"circle\"; use ", known)),
    wrong_case = list(quote(manifold_sample(list(u), "Sphere")),
                      paste0("unknown manifold \"Sphere\"; use ", known)),
    two_names = list(quote(manifold_sample(list(u), c("sphere", "spd"))),
                     paste0("manifold must be one character string: ", known)),
    na_name = list(quote(manifold_sample(list(u), NA_character_)),
                   paste0("manifold must be one character string: ", known)),
    number_name = list(quote(manifold_sample(list(u), 1)),
                       paste0("manifold must be one character string: ", known)),
    check = list(quote(manifold_sample(list(u), "sphere", check = NA)),
                 "check must be TRUE or FALSE"),
    tol = list(quote(manifold_sample(list(u), "sphere", tol = -1)),
               "tol must be one finite number >= 0"),
    character_data = list(
      quote(manifold_sample(array("a", c(1, 1, 1)), "euclidean")),
      paste0("data must be numeric: a p x k x N array, a list of p x k ",
             "matrices, or (for \"sphere\" and \"euclidean\") a matrix with ",
             "one point per row")),
    plain_vector = list(
      quote(manifold_sample(u, "euclidean")),
      paste0("data is a vector without dimensions; give a p x k x N array, ",
             "a list of p x k matrices, or (for \"sphere\" and \"euclidean\") ",
             "a matrix with one point per row")),
    four_dims = list(quote(manifold_sample(array(0, c(1, 1, 1, 2)), "euclidean")),
                     "an array sample must have 3 dimensions (p x k x N), not 4"),
    matrix_for_spd = list(
      quote(manifold_sample(I2, "spd")),
      paste0("a matrix is a sample only on \"sphere\" and \"euclidean\" (one ",
             "point per row); for \"spd\" give a p x k x N array or a list of ",
             "matrices")),
    empty_list = list(
      quote(manifold_sample(list(), "sphere")),
      paste0("an empty list does not tell the shape of the points; give a ",
             "p x k x 0 array for an empty sample")),
    list_element = list(quote(manifold_sample(list(I2, "a"), "spd")),
                        "element 2 of the list is not a numeric matrix or vector"),
    list_shapes = list(
      quote(manifold_sample(list(I2, I2, diag(3)), "spd")),
      paste0("element 3 of the list is 3 x 3 but element 1 is 2 x 2; all ",
             "points must have one shape")),
    text_frame = list(quote(manifold_sample(data.frame(a = "x"), "euclidean")),
                      "every column of a data frame sample must be numeric"),
    no_rows = list(quote(manifold_sample(array(0, c(0, 1, 2)), "euclidean")),
                   "points must have at least one row and one column, not 0 x 1"),
    sphere_shape = list(quote(manifold_sample(list(I2), "sphere")),
                        "points on \"sphere\" are p x 1 column vectors, not 2 x 2"),
    spd_shape = list(quote(manifold_sample(array(1, c(2, 3, 1)), "spd")),
                     "points on \"spd\" are square p x p matrices, not 2 x 3"),
    stiefel_shape = list(
      quote(manifold_sample(list(t(diag(3)[, 1:2])), "stiefel")),
      "points on \"stiefel\" are p x k matrices with k <= p, not 2 x 3"),
    grassmann_shape = list(
      quote(manifold_sample(list(t(diag(3)[, 1:2])), "grassmann", check = FALSE)),
      "points on \"grassmann\" are p x k matrices with k <= p, not 2 x 3"),
    no_manifold = list(quote(manifold_sample(list(I2))),
                       "argument manifold is missing, with no default")
  ))
})

test_that("check = TRUE names the first point off its manifold and what is wrong", {
  # every refusal of a point with finite values says how to move it onto
  # the manifold
  hint <- function(m) paste0("; project = TRUE moves every point to the nearest point of \"", m, "\"")
  asym <- matrix(c(2, 1, 0, 2), 2)
  indef <- matrix(c(1, 2, 2, 1), 2)
  skew <- cbind(c(1, 0, 0), c(0.6, 0.8, 0))
  expect_errors(list(
    non_finite = list(quote(manifold_sample(list(1, NA_real_, Inf), "euclidean")),
                      "point 2 has non-finite values"),
    not_unit = list(quote(manifold_sample(list(u, 2 * v, 3 * w), "sphere")),
                    paste0("point 2 is not a unit vector: its length is 2 ",
                           "(off by 1.0e+00; tolerance 1e-06)", hint("sphere"))),
    named = list(quote(manifold_sample(rbind(a = u, b = 2 * v), "sphere")),
                 paste0("point 2 (\"b\") is not a unit vector: its length is 2 ",
                        "(off by 1.0e+00; tolerance 1e-06)", hint("sphere"))),
    not_symmetric = list(
      quote(manifold_sample(list(diag(2), asym), "spd")),
      paste0("point 2 is not symmetric: the largest |X[i,j] - X[j,i]| is 1 ",
             "(tolerance 1e-06 times max(1, max |X[i,j]|) = 2e-06)", hint("spd"))),
    # the test is relative: large entries allow a larger difference
    large_not_symmetric = list(
      quote(manifold_sample(list(1e4 * asym), "spd")),
      paste0("point 1 is not symmetric: the largest |X[i,j] - X[j,i]| is 10000 ",
             "(tolerance 1e-06 times max(1, max |X[i,j]|) = 0.02)", hint("spd"))),
    not_pd = list(
      quote(manifold_sample(list(indef), "spd")),
      paste0("point 1 is not positive definite: its Cholesky factorisation fails", hint("spd"))),
    not_orthonormal = list(
      quote(manifold_sample(list(diag(3)[, 1:2], skew), "grassmann")),
      paste0("point 2 does not have orthonormal columns: the largest entry ",
             "of |X'X - I| is 0.6 (tolerance 1e-06)", hint("grassmann"))),
    stiefel_too = list(
      quote(manifold_sample(list(2 * diag(2)), "stiefel", tol = 0.5)),
      paste0("point 1 does not have orthonormal columns: the largest entry ",
             "of |X'X - I| is 3 (tolerance 0.5)", hint("stiefel")))
  ))
  # the tolerance is what decides, and check = FALSE skips the value checks
  near <- c(1 + 1e-9, 0, 0)
  expect_length(manifold_sample(list(near), "sphere"), 1L)
  # a difference of 1 in entries of 1e7 is within 1e-6 * 1e7
  expect_length(manifold_sample(list(matrix(c(1e7, 1, 2, 1e7), 2)), "spd"), 1L)
  expect_match(error_of(manifold_sample(list(near), "sphere", tol = 0)),
               "^point 1 is not a unit vector")
  expect_length(manifold_sample(list(asym, indef), "spd", check = FALSE), 2L)
})

test_that("length, [, [[, as.array and print", {
  s <- manifold_sample(list(a = u, b = v, c = w), "sphere")
  s0 <- manifold_sample(list(u, v), "sphere")
  expect_identical(length(s), 3L)
  expect_identical(s[c(3, 1)], manifold_sample(list(c = w, a = u), "sphere"))
  expect_identical(s[-2], s[c("a", "c")])
  expect_identical(s[c(TRUE, FALSE, TRUE)], s[c(1, 3)])
  expect_identical(s[factor(c("c", "a"), levels = c("a", "c"))], s[c(3, 1)])
  expect_identical(s[], s)
  expect_identical(s[["b"]], matrix(v, ncol = 1))
  expect_identical(as.array(s)[, , 2], v)
  expect_errors(list(
    beyond = list(quote(s[4]),
                  "index 4 is beyond the last point (the sample has 3)"),
    beyond_among = list(quote(s[c(1, 5, 4)]),
                        "index 5 is beyond the last point (the sample has 3)"),
    no_name = list(quote(s["d"]), "the sample has no point named \"d\""),
    no_names = list(quote(s[c("a", "e", "d", "e")]),
                    "the sample has no points named \"e\", \"d\""),
    unnamed = list(quote(s0["a"]),
                   paste0("the points of the sample have no names, so \"a\" ",
                          "selects nothing; index them by position")),
    na = list(quote(s[NA_integer_]),
              paste0("the index has NA at position 1; give positions, point ",
                     "names or TRUE/FALSE without NA")),
    na_name = list(quote(s[c("a", NA)]),
                   paste0("the index has NA at position 2; give positions, point ",
                          "names or TRUE/FALSE without NA")),
    long_logical = list(quote(s[c(TRUE, FALSE, TRUE, TRUE)]),
                        "the logical index has 4 values but the sample has 3 points"),
    na_one = list(quote(s[[NA]]),
                  paste0("the index has NA at position 1; give positions, point ",
                         "names or TRUE/FALSE without NA")),
    no_index = list(quote(s[[]]), "[[ selects one point: give its position or name"),
    two = list(quote(s[[1:2]]),
               "[[ selects exactly one point; use [ for a sub-sample"),
    # a sample has one index, of positions, names or TRUE/FALSE values
    matrix_like = list(quote(s[1, 1]), paste0(
      "a sample has one index, its points: give x[i] or x[[i]], with no further ",
      "indices or arguments")),
    drop = list(quote(s[[1, exact = TRUE]]), paste0(
      "a sample has one index, its points: give x[i] or x[[i]], with no further ",
      "indices or arguments")),
    closure = list(quote(s[[mean]]), paste0(
      "an index of points must be positions, point names or TRUE/FALSE values, ",
      "not an object of type \"closure\"")),
    list_index = list(quote(s[list(1)]), paste0(
      "an index of points must be positions, point names or TRUE/FALSE values, ",
      "not an object of type \"list\""))
  ))
  expect_match(error_of(s[c(-1, 2)]), "^invalid index: ")
  expect_output(print(s), paste0("<manifold_sample> 3 points on \"sphere\", ",
                                 "each 3 x 1\npoints: a b c"), fixed = TRUE)
  expect_output(expect_invisible(print(s[1])),
                "<manifold_sample> 1 point on \"sphere\"", fixed = TRUE)
})

test_that("an empty sample keeps its point shape", {
  s <- manifold_sample(list(diag(2), 2 * diag(2)), "spd")
  for (e in list(s[0], s[integer(0)],
                 manifold_sample(array(0, c(2, 2, 0)), "spd"))) {
    expect_identical(length(e), 0L)
    expect_identical(dim(as.array(e)), c(2L, 2L, 0L))
  }
  expect_identical(dim(as.array(manifold_sample(matrix(0, 0, 3), "sphere"))),
                   c(3L, 1L, 0L))
  expect_output(print(s[0]), "<manifold_sample> 0 points on \"spd\", each 2 x 2",
                fixed = TRUE)
})

test_that("a point slightly off the sphere is refused with the digits that show it", {
  # (each ends with the hint to project = TRUE)
  hint <- "; project = TRUE moves every point to the nearest point of \"sphere\""
  refusal <- function(len, tol = 1e-6) {
    sub(hint, "", error_of(manifold_sample(list(len * c(0.6, 0.8)), "sphere", tol = tol)),
        fixed = TRUE)
  }
  expect_true(endsWith(error_of(manifold_sample(list(c(0.6, 0.9)), "sphere")), hint))
  expect_identical(refusal(1 + 4e-4),
                   paste0("point 1 is not a unit vector: its length is 1.0004 ",
                          "(off by 4.0e-04; tolerance 1e-06)"))
  expect_identical(refusal(1 - 2.5e-5),
                   paste0("point 1 is not a unit vector: its length is 0.999975 ",
                          "(off by 2.5e-05; tolerance 1e-06)"))
  expect_identical(refusal(1 + 3e-9, tol = 0),
                   paste0("point 1 is not a unit vector: its length is 1.000000003 ",
                          "(off by 3.0e-09; tolerance 0)"))
  # a length too large to square is still reported
  expect_identical(refusal(1e200),
                   paste0("point 1 is not a unit vector: its length is 1e+200 ",
                          "(off by 1.0e+200; tolerance 1e-06)"))
})

test_that("project = TRUE moves each point to the nearest point and reports the largest move", {
  rounded <- rbind(a = round(c(1, 2, 3) / sqrt(14), 3), b = c(0, 0.6, 0.8))
  r <- with_messages(manifold_sample(rounded, "sphere", project = TRUE))
  expect_identical(r$messages,
                   paste0("project = TRUE: the largest move onto \"sphere\" was ",
                          "3.6e-04, of point 1 (\"a\") (Frobenius norm of the change)"))
  s <- r$value
  expect_equal(s[["a"]], matrix(rounded[1, ] / sqrt(sum(rounded[1, ]^2))),
               tolerance = 1e-15)
  expect_identical(s[["b"]], matrix(c(0, 0.6, 0.8)))
  # directions of length 7e-324 and 3e-320, whose lengths are no normal
  # numbers (x / |x| had length 1.41 and 1.02): unit vectors to rounding
  tiny <- suppressMessages(manifold_sample(array(c(5e-324, 5e-324, 1e-320, -3e-320),
                                                 c(2, 1, 2)), "sphere", project = TRUE))
  expect_lt(max(abs(colSums(as.array(tiny)[, 1, ]^2) - 1)), 4e-16)
  expect_identical(tiny[[1]], matrix(1 / sqrt(2), 2, 1))

  # SPD: the symmetric part, its eigenvalues raised to 1e-8 of the largest
  near_sym <- matrix(c(2, 1 + 1e-7, 1, 3), 2)
  singular <- matrix(1, 2, 2)
  spd <- suppressMessages(manifold_sample(list(near_sym, singular, diag(2)), "spd",
                                          project = TRUE))
  expect_identical(spd[[1]], (near_sym + t(near_sym)) / 2)
  e <- eigen(spd[[2]], symmetric = TRUE)$values
  expect_equal(e, c(2, 2e-8), tolerance = 1e-12)
  expect_equal(spd[[2]], matrix(1, 2, 2), tolerance = 1e-7)
  expect_identical(spd[[3]], diag(2))
  # entries near the largest double: the symmetric part is X/2 + X'/2, which
  # does not overflow, and an eigenvalue beyond double range is that of X
  # over a power of two
  top <- suppressMessages(manifold_sample(list(matrix(c(1e308, 1e300, 0, 1), 2),
                                               matrix(c(1e308, -1e308, 1e308, 1e308), 2),
                                               matrix(1.79e308, 2, 2)),
                                          "spd", project = TRUE))
  # (the small eigenvalue raised to 1e-8 of the large one, 1e300, moves the
  # entries by 2.5e-9 of theirs at most)
  expect_equal(top[[1]], matrix(c(1e308, 5e299, 5e299, 1e300), 2), tolerance = 1e-8)
  expect_identical(top[[2]], diag(1e308, 2))
  expect_equal(top[[3]], matrix(1.79e308, 2, 2), tolerance = 1e-8)
  for (i in 1:3) expect_null(Varnex:::.point_problem(top[[i]], "spd", 0), label = i)

  # Grassmann and Stiefel: the polar factor, which keeps the subspace
  X <- cbind(c(1, 0.01, 0), c(0.02, 1, 0.001))
  for (m in c("grassmann", "stiefel")) {
    p <- suppressMessages(manifold_sample(list(X), m, project = TRUE))[[1]]
    expect_equal(p, polar(X), tolerance = 1e-14, label = m)
    expect_equal(p %*% t(p), X %*% solve(crossprod(X), t(X)), tolerance = 1e-14,
                 label = m)
  }
  # points already on the manifold stay, and the message says so; it can be silenced
  expect_identical(with_messages(manifold_sample(diag(2), "euclidean", project = TRUE)),
                   list(value = manifold_sample(diag(2), "euclidean"),
                        messages = paste0("project = TRUE: every point was already ",
                                          "on \"euclidean\"; none moved")))
  expect_silent(suppressMessages(manifold_sample(rounded, "sphere", project = TRUE)))
  expect_silent(manifold_sample(array(0, c(3, 1, 0)), "sphere", project = TRUE))
})

test_that("project = TRUE refuses points that have no nearest point, by name", {
  expect_errors(list(
    zero = list(quote(manifold_sample(rbind(a = c(1, 0), b = c(0, 0)), "sphere",
                                      project = TRUE)),
                paste0("point 2 (\"b\") cannot be projected onto \"sphere\": it ",
                       "is the zero vector")),
    negative = list(quote(manifold_sample(list(diag(2), -diag(2)), "spd", project = TRUE)),
                    paste0("point 2 cannot be projected onto \"spd\": its ",
                           "symmetric part has no positive eigenvalue")),
    dependent = list(quote(manifold_sample(list(matrix(1, 3, 2)), "stiefel",
                                           project = TRUE)),
                     paste0("point 1 cannot be projected onto \"stiefel\": its ",
                            "columns are linearly dependent, so it has no unique ",
                            "nearest orthonormal frame")),
    non_finite = list(quote(manifold_sample(list(c(1, NaN)), "sphere", project = TRUE)),
                      "point 1 has non-finite values"),
    flag = list(quote(manifold_sample(diag(2), "euclidean", project = 1)),
                "project must be TRUE or FALSE")
  ))
})

test_that("frames with entries too large to square are refused in words", {
  huge <- matrix(c(1e200, -1e200, 1e200, 1e200), 2)
  for (m in c("grassmann", "stiefel")) {
    expect_identical(error_of(manifold_sample(array(huge, c(2, 2, 1)), m)),
                     paste0("point 1 does not have orthonormal columns: its ",
                            "entries (up to 1e+200 in size) are too large for X'X ",
                            "to be computed; project = TRUE moves every point to ",
                            "the nearest point of \"", m, "\""), label = m)
  }
})
