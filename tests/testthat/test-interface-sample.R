# The sample type: input forms, validation of names, shapes and values, and
# the methods.


u <- c(1, 0, 0)
v <- c(0, 0.6, 0.8)
w <- c(0, 1, 0)

test_that("array, list of matrices, list of vectors and row matrix give one sample", {
  arr <- array(c(u, v, w), c(3, 1, 3))
  from_array <- manifold_sample(arr, "sphere")
  expect_identical(unclass(from_array),
                   list(data = arr, manifold = "sphere"))
  for (form in list(list(u, v, w),
                    lapply(list(u, v, w), matrix, ncol = 1),
                    rbind(u, v, w, deparse.level = 0),
                    data.frame(rbind(u, v, w, deparse.level = 0)))) {
    expect_identical(manifold_sample(form, "sphere"), from_array)
  }
  ints <- array(1:8, c(2, 2, 2))
  expect_identical(as.array(manifold_sample(ints, "euclidean")), ints + 0)
  expect_identical(as.array(manifold_sample(list(1:4, 5:8), "euclidean")),
                   array(as.double(1:8), c(4, 1, 2)))
  # a sample given again is taken as it is
  expect_identical(manifold_sample(from_array, "sphere"), from_array)
})

test_that("point names come from list names, row names and the third dimnames", {
  named <- array(c(u, v), c(3, 1, 2), dimnames = list(NULL, NULL, c("a", "b")))
  for (form in list(list(a = u, b = v), rbind(a = u, b = v),
                    array(c(u, v), c(3, 1, 2),
                          dimnames = list(c("x", "y", "z"), "c", c("a", "b"))))) {
    expect_identical(as.array(manifold_sample(form, "sphere")), named)
  }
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
      quote(manifold_sample(u, "sphere")),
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
      "points on \"grassmann\" are p x k matrices with k <= p, not 2 x 3")
  ))
})

test_that("check = TRUE names the first point off its manifold and what is wrong", {
  asym <- matrix(c(2, 1, 0, 2), 2)
  indef <- matrix(c(1, 2, 2, 1), 2)
  skew <- cbind(c(1, 0, 0), c(0.6, 0.8, 0))
  expect_errors(list(
    non_finite = list(quote(manifold_sample(list(1, NA_real_, Inf), "euclidean")),
                      "point 2 has non-finite values"),
    not_unit = list(quote(manifold_sample(list(u, 2 * v, 3 * w), "sphere")),
                    "point 2 is not a unit vector: its length is 2 (tolerance 1e-06)"),
    named = list(quote(manifold_sample(rbind(a = u, b = 2 * v), "sphere")),
                 paste0("point 2 (\"b\") is not a unit vector: its length is 2 ",
                        "(tolerance 1e-06)")),
    not_symmetric = list(
      quote(manifold_sample(list(diag(2), asym), "spd")),
      paste0("point 2 is not symmetric: the largest |X[i,j] - X[j,i]| is 1 ",
             "(tolerance 1e-06)")),
    not_pd = list(
      quote(manifold_sample(list(indef), "spd")),
      "point 1 is not positive definite: its Cholesky factorisation fails"),
    not_orthonormal = list(
      quote(manifold_sample(list(diag(3)[, 1:2], skew), "grassmann")),
      paste0("point 2 does not have orthonormal columns: the largest entry ",
             "of |X'X - I| is 0.6 (tolerance 1e-06)")),
    stiefel_too = list(
      quote(manifold_sample(list(2 * diag(2)), "stiefel", tol = 0.5)),
      paste0("point 1 does not have orthonormal columns: the largest entry ",
             "of |X'X - I| is 3 (tolerance 0.5)"))
  ))
  # the tolerance is what decides, and check = FALSE skips the value checks
  near <- c(1 + 1e-9, 0, 0)
  expect_length(manifold_sample(list(near), "sphere"), 1L)
  expect_match(error_of(manifold_sample(list(near), "sphere", tol = 0)),
               "^point 1 is not a unit vector")
  expect_length(manifold_sample(list(asym, indef), "spd", check = FALSE), 2L)
})

test_that("length, [, [[, as.array and print", {
  s <- manifold_sample(list(a = u, b = v, c = w), "sphere")
  expect_identical(length(s), 3L)
  expect_identical(s[c(3, 1)], manifold_sample(list(c = w, a = u), "sphere"))
  expect_identical(s[-2], s[c("a", "c")])
  expect_identical(s[c(TRUE, FALSE, TRUE)], s[c(1, 3)])
  expect_identical(s[], s)
  expect_identical(s[["b"]], matrix(v, ncol = 1))
  expect_identical(as.array(s)[, , 2], v)
  expect_errors(list(
    beyond = list(quote(s[4]),
                  "index selects points that the sample does not have (it has 3)"),
    no_name = list(quote(s["d"]),
                   "index selects points that the sample does not have (it has 3)"),
    na = list(quote(s[NA_integer_]),
              "index selects points that the sample does not have (it has 3)"),
    two = list(quote(s[[1:2]]),
               "[[ selects exactly one point; use [ for a sub-sample")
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
