# A sample as a vector of points: names, rep, unique, rev, head, tail, split,
# as.list, as.data.frame, and arithmetic refused.

vector_fixture <- function() {
  pts <- rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8), c = c(0, 1, 0), d = c(0.6, 0, 0.8))
  colnames(pts) <- c("x", "y", "z")
  manifold_sample(pts, "sphere", tol = 1e-8)
}

test_that("the point names are the names, and names<- sets them and nothing else", {
  s <- vector_fixture()
  expect_identical(names(s), c("a", "b", "c", "d"))
  names(s) <- c("p", "q", "r", "s")
  expect_identical(dimnames(as.array(s)), list(c("x", "y", "z"), NULL, c("p", "q", "r", "s")))
  expect_identical(unclass(s)$tol, 1e-8)
  expect_identical(unclass(s)$manifold, "sphere")
  names(s) <- NULL
  expect_null(names(s))
  expect_identical(dimnames(as.array(s)), list(c("x", "y", "z"), NULL, NULL))
  expect_null(names(manifold_sample(array(1, c(1, 1, 2)), "euclidean")))
  expect_errors(list(
    short = list(quote(`names<-`(s, "a")), "value must be NULL or one name per point (4), not 1 values"),
    list_value = list(quote(`names<-`(s, as.list(letters[1:4]))),
                      "value must be NULL or one name per point (4), not an object of type \"list\"")))
})

test_that("rep, unique, rev, head, tail and split select the points as indexing does", {
  s <- vector_fixture()
  cases <- list(
    rep = list(rep(s, 2), s[c(1:4, 1:4)]),
    rep_each = list(rep(s[1:2], each = 2), s[c(1, 1, 2, 2)]),
    rep_length = list(rep(s, length.out = 5), s[c(1:4, 1)]),
    unique = list(unique(c(s, s[2:3])), s),
    unique_last = list(unique(s[c(1, 2, 1)], fromLast = TRUE), s[c(2, 1)]),
    rev = list(rev(s), s[4:1]),
    head = list(head(s, 2), s[1:2]),
    head_negative = list(head(s, -3), s[1]),
    tail = list(tail(s, 3), s[2:4]),
    tail_default = list(tail(s), s))
  for (nm in names(cases)) {
    expect_identical(cases[[nm]][[1]], cases[[nm]][[2]], label = nm)
  }
  g <- split(s, c("u", "v", "u", "v"))
  expect_identical(g, list(u = s[c(1, 3)], v = s[c(2, 4)]))
  expect_identical(names(split(s, factor(c(1, 1, 1, 1), levels = 1:2))), c("1", "2"))
  expect_identical(names(split(s, factor(c(1, 1, 1, 1), levels = 1:2), drop = TRUE)), "1")
  expect_errors(list(
    incomparables = list(quote(unique(s, incomparables = 1)),
                         "unique() of a manifold_sample takes no incomparables"),
    rep_times = list(quote(rep(s, times = -1)),
                     paste0("rep() of a sample takes times, each and length.out as for vectors: ",
                            "whole numbers >= 0 (times one in all or one per point)")),
    split_short = list(quote(split(s, c("u", "v"))),
                       "f must give one group per point (4): a factor, a vector or a list of them")))
})

test_that("as.list gives the points, so that lapply and sapply run over them", {
  s <- vector_fixture()
  l <- as.list(s)
  expect_identical(names(l), names(s))
  expect_identical(l[["b"]], s[["b"]])
  expect_identical(unname(sapply(s, function(p) p["z", 1])), c(0, 0.8, 0, 0.8))
  expect_identical(names(sapply(s, nrow)), c("a", "b", "c", "d"))
  spd <- manifold_sample(list(diag(2), diag(c(2, 3))), "spd")
  expect_identical(sapply(spd, det), c(1, 6))
  expect_identical(vapply(spd, function(X) X[2, 2], 0), c(1, 3))
})

test_that("as.data.frame has a name column and the embedded coordinates", {
  s <- vector_fixture()
  df <- as.data.frame(s)
  expect_identical(names(df), c("name", "x", "y", "z"))
  expect_identical(df$name, c("a", "b", "c", "d"))
  expect_identical(unname(as.matrix(df[-1])), unname(embed_sample(s)))
  # SPD: the embedded entries of log X, named "a:b"; unnamed variables e1, ...
  covs <- lapply(split(iris[1:2], iris$Species), cov)
  spd <- as.data.frame(manifold_sample(covs, "spd"))
  expect_identical(names(spd)[1:3], c("name", "Sepal.Length:Sepal.Length", "Sepal.Width:Sepal.Length"))
  expect_identical(nrow(spd), 3L)
  plain <- as.data.frame(manifold_sample(list(diag(2), diag(2)), "spd"))
  expect_identical(names(plain), c("name", "e1", "e2", "e3", "e4"))
  expect_identical(plain$name, c("1", "2"))
  skip_if_not_installed("ggplot2")
  expect_identical(ggplot2::fortify(s), df)
})

test_that("arithmetic on a sample is refused with what to do instead", {
  s <- rwishart_spd(2, diag(2), 3)
  arith <- paste0("arithmetic on a manifold_sample (%s) is not defined: sums and multiples ",
                  "of points are not points of the manifold; use as.array() for the numbers, ",
                  "exp_map() and tangent_vectors() to move on the manifold, or ",
                  "rwishart_spd(covariance = TRUE) for Wishart draws divided by df")
  expect_errors(list(
    divide = list(quote(s / 19), sprintf(arith, "/")),
    plus = list(quote(s + s), sprintf(arith, "+")),
    minus = list(quote(-s), sprintf(arith, "-")),
    compare = list(quote(s == s), sprintf(arith, "==")),
    math = list(quote(log(s)), paste0("arithmetic on a manifold_sample (log()) is not defined: ",
                                      "functions of the entries of points are not points of the ",
                                      "manifold; use as.array() for the numbers"))))
  # all.equal compares the parts of two samples
  expect_true(all.equal(s, s))
  expect_match(all.equal(s, s[2:1]), "Mean relative difference")
  expect_identical(all.equal(s, 1), "current is not a manifold_sample")
  # (registered: found from outside the package too)
  outside <- new.env(parent = globalenv())
  outside$s <- s
  expect_identical(evalq(all.equal(s, s[1]), outside),
                   "the samples differ in size: 2 points of 2 x 2 and 1 of 2 x 2")
  expect_identical(all.equal(s, s[1]), "the samples differ in size: 2 points of 2 x 2 and 1 of 2 x 2")
  expect_identical(all.equal(s, manifold_sample(as.array(s), "spd", tol = 1e-3)),
                   "the tolerances differ: 1e-06 and 0.001")
})
