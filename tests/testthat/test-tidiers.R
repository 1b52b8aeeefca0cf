# tidy(), glance() and augment() of the fitted objects, through generics.

test_that("the tidiers give one row per cluster, class, component, entry or point", {
  skip_if_not_installed("generics")
  set.seed(7)
  s <- c(rvmf(6, c(0, 0, 1), 40), rvmf(6, c(1, 0, 0), 40))
  names(s) <- paste0("p", 1:12)
  km <- manifold_kmeans(s, 2)
  fit <- mdm(s, rep(c("north", "east"), each = 6))
  pc <- tangent_pca(s)
  m <- intrinsic_mean(s)
  tidy <- generics::tidy
  glance <- generics::glance
  augment <- generics::augment
  cases <- list(
    kmeans_tidy = list(tidy(km), c("cluster", "size", "withinss", "e1", "e2", "e3"), 2L),
    kmeans_glance = list(glance(km), c("k", "tot.withinss", "iter", "converged"), 1L),
    kmeans_augment = list(augment(km, data = s), c("name", "e1", "e2", "e3", ".cluster"), 12L),
    mdm_tidy = list(tidy(fit), c("class", "size"), 2L),
    mdm_glance = list(glance(fit), c("classes", "n", "geometry", "manifold"), 1L),
    mdm_augment = list(augment(fit, newdata = s[1:3]),
                       c("name", "e1", "e2", "e3", ".fitted", ".prob_east", ".prob_north"), 3L),
    pca_scores = list(tidy(pc), c("row", "PC", "value"), 24L),
    pca_rotation = list(tidy(pc, matrix = "rotation"), c("column", "PC", "value"), 4L),
    pca_eigen = list(tidy(pc, matrix = "d"), c("PC", "std.dev", "percent", "cumulative"), 2L),
    pca_glance = list(glance(pc), c("n", "dimension", "rank", "total_variance", "manifold"), 1L),
    pca_augment = list(augment(pc, data = s), c("name", "e1", "e2", "e3", ".fittedPC1", ".fittedPC2"), 12L),
    mean_tidy = list(tidy(m), c("row", "column", "estimate"), 3L),
    mean_glance = list(glance(m), c("variance", "iterations", "converged"), 1L),
    mean_augment = list(augment(m, data = s), c("name", "e1", "e2", "e3", ".distance"), 12L))
  for (nm in names(cases)) {
    df <- cases[[nm]][[1]]
    expect_s3_class(df, "data.frame")
    expect_identical(names(df), cases[[nm]][[2]], label = nm)
    expect_identical(nrow(df), cases[[nm]][[3]], label = nm)
  }
  # the values are those of the objects
  expect_identical(as.integer(augment(km, data = s)$.cluster), unname(km$cluster))
  expect_identical(tidy(km)$withinss, km$withinss)
  expect_identical(augment(fit, newdata = s)$.fitted, unname(predict(fit, s)$class))
  expect_identical(unname(as.matrix(augment(fit, newdata = s)[6:7])),
                   unname(predict(fit, s, type = "prob")))
  expect_identical(augment(m, data = s)$.distance, unname(dist_to_point(s, m$mean)))
  expect_identical(tidy(m)$estimate, as.vector(m$mean))
  expect_identical(tidy(pc, matrix = "eigenvalues")$std.dev, pc$sdev)
  expect_identical(tidy(pc, matrix = "x")$value, as.vector(pc$x))
  expect_identical(augment(pc, newdata = s[1:2])$.fittedPC1, unname(predict(pc, s[1:2])[, 1]))
  expect_identical(augment(km, newdata = s[2:3])$.cluster,
                   factor(unname(predict(km, s[2:3])), levels = 1:2))
  expect_errors(list(
    no_data = list(quote(augment(km)), "augment() needs data, the sample that was clustered, or newdata"),
    wrong_size = list(quote(augment(km, data = s[1:3])),
                      paste0("data must be the sample the object was fitted to, with 12 points; ",
                             "it has 3 (use newdata for other points)")),
    mdm_none = list(quote(augment(fit)), "augment() of an mdm needs the points to classify, as newdata"),
    matrix = list(quote(tidy(pc, matrix = "u")),
                  paste0("matrix must be one of \"scores\", \"x\", \"rotation\", \"loadings\", ",
                         "\"eigenvalues\", \"d\"")),
    broken = list(quote(glance(structure(list(), class = "intrinsic_mean"))),
                  "x is not a valid intrinsic_mean object: it has no mean")))
})
