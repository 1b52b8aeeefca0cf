## A tour of Varnex: samples on three manifolds, their distance tables,
## means and tangent data, and a picture of the covariance matrices.
##
## The picture is written to the file named by the environment variable
## VARNEX_DEMO_PNG, or to varnex-demo.png in the working directory.

library(Varnex)
set.seed(2024)

## ---------------------------------------------------------------------
## 1. Covariance matrices: two groups of 3 x 3 sample covariances
## ---------------------------------------------------------------------
## Each matrix is the covariance of 30 draws from a normal distribution;
## group A has independent coordinates of unit variance, group B larger,
## strongly correlated ones.

n_per_group <- 15
sigma_a <- diag(3)
sigma_b <- matrix(c(4.0, 2.4, 0.6,
                    2.4, 3.0, 0.4,
                    0.6, 0.4, 0.5), 3)
draw_covariances <- function(n, sigma, draws = 30) {
  root <- chol(sigma)
  lapply(seq_len(n), function(i) {
    z <- matrix(rnorm(draws * 3), draws, 3) %*% root
    cov(z)
  })
}
covs <- c(draw_covariances(n_per_group, sigma_a),
          draw_covariances(n_per_group, sigma_b))
group <- factor(rep(c("A", "B"), each = n_per_group))
names(covs) <- paste0(group, sequence(c(n_per_group, n_per_group)))

spd <- manifold_sample(covs, "spd")
print(spd)

d_ai <- dist_intrinsic(spd)   # affine-invariant distances
d_le <- dist_extrinsic(spd)   # log-Euclidean distances
cat("\nAffine-invariant distances among the first matrices of each group:\n")
print(round(d_ai[c("A1", "A2", "B1", "B2"), c("A1", "A2", "B1", "B2")], 3))
cat("Correlation of affine-invariant and log-Euclidean distances:",
    round(cor(as.dist(d_ai), as.dist(d_le)), 4), "\n")

## Hierarchical clustering of the distance table recovers the groups.
clusters <- cutree(hclust(as.dist(d_ai), method = "average"), k = 2)
cat("\nAverage-linkage clusters against the true groups:\n")
print(table(cluster = clusters, group = group))

## The log-Euclidean (extrinsic) mean of each group, and its variation.
mean_a <- extrinsic_mean(spd[group == "A"])
mean_b <- extrinsic_mean(spd[group == "B"])
cat("\nMean covariance of group B (true one: sigma_b):\n")
print(round(mean_b$mean, 3))
cat("Variation of group A:", round(mean_a$variation, 4),
    " of group B:", round(mean_b$variation, 4), "\n")
cat("Affine-invariant distance between the two group means:",
    round(manifold_dist(mean_a$mean, mean_b$mean, "spd"), 4),
    "\n")

## Tangent vectors at the overall mean: Euclidean data for PCA.
overall <- extrinsic_mean(spd)$mean
tv <- tangent_vectors(spd, overall)
pca <- prcomp(tv)
cat("Share of tangent variance on the first two principal components:",
    round(sum(pca$sdev[1:2]^2) / sum(pca$sdev^2), 3), "\n")

## ---------------------------------------------------------------------
## 2. Directions on the sphere: two groups of unit vectors in R^3
## ---------------------------------------------------------------------

draw_directions <- function(n, centre, spread) {
  z <- matrix(rnorm(n * 3, sd = spread), n, 3) + rep(centre, each = n)
  z / sqrt(rowSums(z^2))
}
north <- c(0, 0, 1)
east <- c(1, 0, 0)
dirs <- rbind(draw_directions(20, north, 0.25),
              draw_directions(20, east, 0.25))
dir_group <- rep(c("north", "east"), each = 20)

sph <- manifold_sample(dirs, "sphere")   # one direction per row
print(sph)
arcs <- dist_intrinsic(sph)
cat("\nMedian arc length (radians) within the north group:",
    round(median(as.dist(arcs[1:20, 1:20])), 3),
    " between the groups:", round(median(arcs[1:20, 21:40]), 3), "\n")

mean_north <- extrinsic_mean(sph[dir_group == "north"])
cat("Mean direction of the north group:", round(mean_north$mean, 3), "\n")
cat("Its angle to the north pole (degrees):",
    round(manifold_dist(north, mean_north$mean, "sphere") * 180 / pi, 2), "\n")
tn <- tangent_vectors(sph[dir_group == "north"], mean_north$mean)
cat("Covariance of the tangent vectors at that mean:\n")
print(round(cov(tn), 4))

## ---------------------------------------------------------------------
## 3. Subspaces: 2-dimensional subspaces of R^5 around a base subspace
## ---------------------------------------------------------------------

base <- qr.Q(qr(matrix(rnorm(10), 5, 2)))
planes <- lapply(1:25, function(i) {
  qr.Q(qr(base + matrix(rnorm(10, sd = 0.2), 5, 2)))
})
grs <- manifold_sample(planes, "grassmann")
print(grs)
angles <- dist_intrinsic(grs)   # root sum of squared principal angles
cat("\nMean principal-angle distance between the subspaces:",
    round(mean(as.dist(angles)), 3), "\n")
mean_plane <- extrinsic_mean(grs)
cat("Distance from the mean subspace to the base subspace:",
    round(manifold_dist(base, mean_plane$mean, "grassmann"), 4),
    "\nits principal angles (radians):",
    round(principal_angles(base, mean_plane$mean), 4), "\n")
cat("Mean distance from the subspaces to the base subspace:",
    round(mean(dist_to_point(grs, base)), 4), "\n")

## The same subspaces as Stiefel frames: the frames themselves, not their span.
stf <- manifold_sample(planes, "stiefel")
cat("Extrinsic mean frame has orthonormal columns:",
    isTRUE(all.equal(crossprod(extrinsic_mean(stf)$mean), diag(2))), "\n")

## ---------------------------------------------------------------------
## 4. Picture: classical MDS map of the covariance matrices
## ---------------------------------------------------------------------
## The two group means join the table so that they appear on the map.

with_means <- manifold_sample(c(covs, list(mean_A = mean_a$mean,
                                           mean_B = mean_b$mean)), "spd")
map <- cmdscale(dist_intrinsic(with_means), k = 2)
colours <- c(A = "#1b9e77", B = "#d95f02")

png_path <- Sys.getenv("VARNEX_DEMO_PNG")
if (!nzchar(png_path)) {
  png_path <- file.path(getwd(), "varnex-demo.png")
}
grDevices::png(png_path, width = 800, height = 640, res = 110)
points_map <- map[seq_along(covs), ]
plot(points_map, col = colours[as.character(group)], pch = 19, asp = 1,
     xlab = "MDS coordinate 1", ylab = "MDS coordinate 2",
     main = "Covariance matrices, affine-invariant distance")
points(map[c("mean_A", "mean_B"), , drop = FALSE], pch = 4, cex = 2.2, lwd = 3,
       col = colours)
legend("topright", legend = c("group A", "group B", "log-Euclidean mean"),
       col = c(colours, "grey30"), pch = c(19, 19, 4), bty = "n")
invisible(grDevices::dev.off())

cat("\nThe MDS picture was written to", png_path, "\n")
