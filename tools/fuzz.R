# Seeded fuzzing of Varnex: the eleven native routines and every R function
# the package exports (or registers as an S3 method), called with good and
# bad arguments in child R processes.
#
#   Rscript tools/fuzz.R [--seed S] [--calls N] [--seconds T] [--workers W]
#   Rscript tools/fuzz.R --seed S --case C      # replay one case here
#   Rscript tools/fuzz.R --self-test 1          # the argument table and the
#                                               # valid draws, checked
#
# Case C of seed S is a pure function of (S, C) and of the installed package,
# so it can be replayed alone. Half the cases call a native routine, half an
# R function. The parent runs the cases in W child R processes (processx),
# each child running every W-th case and announcing each case on a protocol
# pipe before running it.
#
# The R functions. R_ARGS below has one entry per exported function and S3
# method, keyed by the function's real argument names: for each formal it
# says what the argument is (a sample, a point, a second point, tangent
# vectors at a point, coordinates, labels or weights of the sample's points,
# times, a count, a tolerance, a flag, a choice, further arguments `...` that
# go to intrinsic_mean(), ...). A case draws one sample (N points of one
# shape on one manifold: spread, concentrated, duplicated, antipodal or
# extreme in scale; a draw the package refuses, at the edge of double
# precision, is replaced by plain points) and from it every argument, either
# valid (on the sample's manifold, of its shape; labels and weights of
# length N; tangent vectors tangent at the point, 0 and 1e-300 to 1e12
# long) or invalid (wrong length, NA, off the manifold, huge, tiny, wrong
# type, missing): all valid (45%), one argument invalid (40%) or several
# (15%). An exported function or S3 method without an entry, or an entry
# whose formals are not the function's, stops the fuzzer with exit status 2
# naming it.
#
# A finding is
#   crash        the child died inside the case (it is restarted after it);
#   hang         a small case ran longer than --hang-seconds (default 30): the
#                child is killed and restarted after it;
#   wrong-size   a result of the wrong dimensions: a native routine's, or an R
#                function's (a sample of the wrong number of points or of the
#                wrong shape or manifold, a table that is not N x N or N x K,
#                tangent_vectors() not N x (p k), ...);
#   off-manifold a point returned off its manifold: any manifold_sample in an
#                R function's result (also inside lists: $centers, $means,
#                $modes) and the point matrices $mean, $center and [[ ]],
#                when every point-bearing argument was valid (and always for
#                the random draws and for project = TRUE); extrinsic_mean()'s
#                mean of points whose average has no nearest point, which it
#                returns as computed with its warning "the extrinsic mean on
#                ... is not a valid point", is no finding. A point must be
#                finite, and: on "sphere" | |x| - 1 | <= 1e-12; on "spd"
#                max |X - X'| <= 1e-12 max |X| and chol(X) succeeds; on
#                "grassmann" and "stiefel" max |X'X - I| <= 1e-10. Valid
#                results meet these with room: the exponential maps,
#                normalisations and polar factors they come from leave errors
#                of a few units of 1e-16 relative;
#   bad-error    an R-layer error that is empty, carries a call, speaks of the
#                internals (Armadillo, Rcpp, R's own low-level messages such as
#                "missing value where TRUE/FALSE needed", "NA in probability
#                vector", "non-conformable", "NA/NaN/Inf in foreign function
#                call"), or begins by naming an argument that the call did
#                not pass ("init is not a unit vector" from manifold_kmeans());
#   silent-nan   an R function returned NaN or NA (also a factor level NA) from
#                finite input without a warning of its own (a warning without
#                a call; R's warnings such as "NaNs produced" do not count).
#                Exceptions the package documents: the distance tables
#                (dist_intrinsic(), dist_extrinsic(), dist_to_point(),
#                manifold_dist(), and the distances of predict.mdm()) on
#                points that are not on their manifold (check = FALSE), and
#                intrinsic distances between square Stiefel frames (k = p),
#                NaN where the two lie in the two components of O(p), and the
#                proportions of variance of summary.tangent_pca() where every
#                standard deviation is 0 (0 / 0, as prcomp()'s summary).
#                tangent_vectors() at the cut locus warns, so it is no finding;
#   sanitizer    an UBSan "runtime error:", AddressSanitizer or valgrind
#                memcheck report on the child's error console while the case
#                ran (sanitized builds, children under valgrind).
# A case is "large" when a count (a number of draws, points, clusters,
# iterations, blocks, a dimension) is a finite number >= 1000: its legitimate
# work may be large, so it gets --large-seconds (default 60) and a timeout is
# noted, not counted as a hang. The Stiefel logarithm on frames that are not
# orthonormal runs its full pass limit (seconds per pair): such cases are
# kept to one or two pairs, tagged "stiefel-slow", and their times are
# reported on their own.
#
# At the end the parent prints the calls and seconds per function and the
# findings per kind and function; fuzz-findings.txt groups the findings,
# each with the command that replays it.
#
# Options may also come from the environment: FUZZ_SEED, FUZZ_CALLS,
# FUZZ_SECONDS, FUZZ_WORKERS, FUZZ_THREADS (OpenMP threads per child, default
# 2), FUZZ_MEMORY_MB (address-space limit per child, default 4000; 0 = none),
# FUZZ_HANG_SECONDS, FUZZ_LARGE_SECONDS, FUZZ_FINDINGS (default
# fuzz-findings.txt), FUZZ_LOGDIR (default .fuzz), FUZZ_CHILD_DEBUGGER (run
# the children as R -d "<debugger>"), VARNEX_LIB (the library holding Varnex,
# default .lib).
# The exit status is 0 without findings, 1 with findings, 2 when the harness
# itself failed (or the argument table does not match the package).

## ---- options --------------------------------------------------------------

env_or <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) v else default
}

parse_options <- function(argv) {
  opt <- list(
    seed = env_or("FUZZ_SEED", "1"), calls = env_or("FUZZ_CALLS", "100000"),
    seconds = env_or("FUZZ_SECONDS", "0"),
    workers = env_or("FUZZ_WORKERS", as.character(min(8L, max(1L,
      parallel::detectCores() %/% 2L)))),
    threads = env_or("FUZZ_THREADS", "2"),
    memory_mb = env_or("FUZZ_MEMORY_MB", "4000"),
    hang_seconds = env_or("FUZZ_HANG_SECONDS", "30"),
    large_seconds = env_or("FUZZ_LARGE_SECONDS", "60"),
    findings = env_or("FUZZ_FINDINGS", "fuzz-findings.txt"),
    logdir = env_or("FUZZ_LOGDIR", ".fuzz"),
    lib = env_or("VARNEX_LIB", if (dir.exists(".lib")) ".lib" else ""),
    case = NA, child = FALSE, start = "1", step = "1", self_test = "0")
  i <- 1L
  while (i <= length(argv)) {
    a <- argv[i]
    if (a == "--child") {
      opt$child <- TRUE
    } else if (grepl("^--", a) && i < length(argv)) {
      key <- gsub("-", "_", sub("^--", "", a))
      if (!key %in% names(opt)) stop("unknown option ", a, call. = FALSE)
      opt[[key]] <- argv[i + 1L]
      i <- i + 1L
    } else {
      stop("cannot read the argument ", a, call. = FALSE)
    }
    i <- i + 1L
  }
  for (k in c("seed", "calls", "seconds", "workers", "threads", "memory_mb",
              "hang_seconds", "large_seconds", "case", "start", "step", "self_test")) {
    opt[[k]] <- as.numeric(opt[[k]])
  }
  if (nzchar(opt$lib)) opt$lib <- normalizePath(opt$lib, mustWork = FALSE)
  opt
}

load_varnex <- function(lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(Varnex))
}

## ---- value generators -----------------------------------------------------
# Everything below draws from R's random number generator, which make_case()
# seeds from (seed, case): the same pair always gives the same case.

MANIFOLDS <- c("euclidean", "sphere", "spd", "grassmann", "stiefel")

pick <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) stats::runif(1L) < p

shape_for <- function(m) {
  p <- pick(c(1L, 2L, 2L, 3L, 3L, 4L, 5L))
  k <- switch(m, sphere = 1L, spd = p, euclidean = pick(1:3),
              sample.int(p, 1L))
  c(p, k)
}

draw_count <- function() pick(c(0L, 1L, 1L, 2L, 2L, 3L, 3L, 4L, 5L, 6L))

valid_point <- function(m, d) {
  p <- d[1L]; k <- d[2L]
  switch(m,
    euclidean = matrix(stats::rnorm(p * k) * pick(c(1, 1, 1e-3, 1e3)), p, k),
    sphere = { v <- stats::rnorm(p); matrix(v / sqrt(sum(v^2)), p, 1L) },
    spd = { a <- matrix(stats::rnorm(p * p), p); crossprod(a) / p + diag(p) },
    qr.Q(qr(matrix(stats::rnorm(p * k), p, k))))
}

valid_array <- function(m, d, n) {
  pts <- lapply(seq_len(n), function(i) valid_point(m, d))
  array(as.double(unlist(pts)), c(d, n))
}

# A damaged copy of a p x k x N array: bad values, bad geometry, bad shape,
# bad type. Returns the value and a short label of the damage.
damage_array <- function(arr, m) {
  d <- dim(arr)
  n <- length(arr)
  at <- if (n > 0L) sample.int(n, 1L) else integer(0)
  put <- function(v) { arr[at] <- v; arr }
  kind <- pick(c("na", "nan", "inf", "-inf", "huge", "overflow", "xmax",
                 "denormal", "tiny", "zeros", "ones", "nonsym", "indefinite",
                 "singular", "nonortho", "duplicate", "antipodal",
                 "illcond", "zero-p", "zero-k", "zero-pk", "zero-n",
                 "matrix", "4d", "vector", "integer", "logical", "complex",
                 "character", "shape", "dimnames", "class", "bigvalues"))
  value <- switch(kind,
    na = put(NA_real_), nan = put(NaN), inf = put(Inf), "-inf" = put(-Inf),
    huge = arr * 1e200,
    overflow = array(rep_len(c(1e200, -1e200, 1e200, 1e200), n), d),
    xmax = array(.Machine$double.xmax, d),
    denormal = array(5e-324, d),
    tiny = arr * 1e-310,
    zeros = array(0, d), ones = array(1, d),
    nonsym = { if (d[1L] > 1L && d[2L] > 1L && d[3L] > 0L) arr[1L, 2L, ] <- arr[1L, 2L, ] + 0.5; arr },
    indefinite = -arr,
    singular = { if (d[2L] > 1L) arr[, 2L, ] <- arr[, 1L, ] else arr[] <- 0; arr },
    nonortho = arr + array(stats::rnorm(n, sd = 0.3), d),
    duplicate = { if (d[3L] > 1L) arr[, , -1L] <- arr[, , 1L]; arr },
    antipodal = { if (d[3L] > 1L) arr[, , 2L] <- -arr[, , 1L]; arr },
    illcond = { if (d[1L] == d[2L] && d[3L] > 0L) arr[, , 1L] <- diag(c(1e-14, rep(1, d[1L] - 1L)), d[1L]); arr },
    "zero-p" = array(0, c(0L, d[2L], d[3L])),
    "zero-k" = array(0, c(d[1L], 0L, d[3L])),
    "zero-pk" = array(0, c(0L, 0L, d[3L])),
    "zero-n" = array(0, c(d[1L], d[2L], 0L)),
    matrix = matrix(arr, d[1L], length(arr) %/% max(1L, d[1L])),
    "4d" = array(arr, c(d, 1L)),
    vector = as.vector(arr),
    integer = array(as.integer(round(arr)), d),
    logical = array(arr != 0, d),
    complex = array(as.complex(arr), d),
    character = array(as.character(arr), d),
    shape = { d2 <- c(d[1L] + 1L, d[2L] + pick(c(0L, 1L, 2L)), d[3L]); array(stats::rnorm(prod(d2)), d2) },
    dimnames = { if (d[3L] > 0L) dimnames(arr) <- list(NULL, NULL, paste0("p", seq_len(d[3L]))); arr },
    class = structure(arr, class = "foo"),
    bigvalues = arr * pick(c(1e150, 1e-150, 1e300)))
  list(value = value, what = kind)
}

# Known hard inputs, each with its manifold: the constant 3 x 2 frames on
# which the Stiefel logarithm runs its full pass limit, products of frames
# that overflow, points without rows, an indefinite and a singular symmetric
# matrix, antipodal points, and a subspace orthogonal to another.
CORPUS <- list(
  list("stiefel", array(1, c(3, 2, 2))),
  list("stiefel", array(c(1e200, -1e200, 1e200, 1e200), c(2, 2, 2))),
  list("grassmann", array(c(1e200, -1e200, 1e200, 1e200), c(2, 2, 1))),
  list("grassmann", array(c(1, 0, 0, 0, 1, 0), c(3, 1, 2))),
  list("euclidean", array(0, c(0, 2, 3))),
  list("grassmann", array(0, c(0, 0, 2))),
  list("spd", array(c(1, 2, 2, 1), c(2, 2, 2))),
  list("spd", array(1, c(2, 2, 2))),
  list("sphere", array(c(1, 0, -1, 0), c(2, 1, 2))))

corpus_entry <- function(m) {
  mine <- Filter(function(e) e[[1L]] == m, CORPUS)
  if (length(mine) && chance(0.7)) pick(mine) else pick(CORPUS)
}

# Values of wrong kinds for any argument.
wild_value <- function() {
  pick(list(NULL, NA, NA_real_, NaN, Inf, -Inf, 0, -1, 1L, 2.5, 1e308,
            5e-324, "", "sphere", TRUE, c(TRUE, FALSE), 1 + 2i, as.raw(1:3),
            list(), list(1), list(matrix(1, 2, 2)), function(x) x,
            factor("spd"), data.frame(a = 1:2, b = 3:4), numeric(0),
            integer(0), character(0), matrix(character(0), 0, 0),
            matrix("a", 2, 2), array(0, c(0, 0, 0)), array(1:8, c(2, 2, 2)),
            array(TRUE, c(2, 2, 1)), array(NA_real_, c(2, 2, 2)),
            matrix(NA_real_, 2, 2), diag(2), matrix(1e308, 2, 2),
            structure(1, class = "manifold_sample"),
            structure(list(), class = "manifold_sample"),
            array(0, c(2, 2, 2, 2)), stats::rnorm(4),
            .Machine$integer.max, -.Machine$integer.max))
}

bad_name <- function() {
  pick(list("Sphere", "SPD", "", " sphere", "sphere\n", "sph\u00e8re",
            NA_character_, character(0), c("spd", "sphere"), "qorvel",
            strrep("x", 4096), 1, NULL, TRUE, factor("spd"), list("spd"),
            "euclid", "grassman", "stiefel "))
}

a_name <- function(m) if (chance(0.85)) m else bad_name()

## ---- manifold_sample objects, made through the package --------------------

# A manifold_sample of `arr` on m, made by the package's own constructor
# (check = FALSE where the values are damaged); if the constructor refuses
# the array (a shape rule), a valid object of the same manifold gets the
# array in place of its own, which is how a hand-built object looks.
as_sample_object <- function(arr, m, check = FALSE) {
  obj <- tryCatch(Varnex::manifold_sample(arr, m, check = check),
                  error = function(e) NULL)
  if (!is.null(obj)) return(obj)
  base <- tryCatch(Varnex::manifold_sample(valid_array(m, shape_for(m), 1L), m),
                   error = function(e) NULL)
  if (is.null(base)) return(arr)
  replace_payload(base, arr)
}

# Replaces the three-dimensional array inside an object (whatever its
# layout: a list component or the object itself), keeping its class.
replace_payload <- function(obj, arr) {
  cls <- class(obj)
  o <- unclass(obj)
  if (is.list(o)) {
    hit <- which(vapply(o, function(e) is.array(e) && length(dim(e)) == 3L, NA))
    if (length(hit)) o[[hit[1L]]] <- arr else o[[length(o) + 1L]] <- arr
    return(structure(o, class = cls))
  }
  keep <- attributes(o)
  keep$dim <- keep$dimnames <- NULL
  attributes(arr) <- c(attributes(arr), keep)
  structure(arr, class = cls)
}

# An object of the sample class whose internals are altered: a component
# replaced, removed or renamed.
damage_object <- function(obj) {
  cls <- class(obj)
  o <- unclass(obj)
  if (!is.list(o) || length(o) == 0L) return(structure(wild_value(), class = cls))
  i <- sample.int(length(o), 1L)
  what <- pick(c("replace", "remove", "rename", "name", "extra"))
  if (what == "replace") o[i] <- list(wild_value())
  if (what == "remove") o <- o[-i]
  if (what == "rename" && !is.null(names(o))) names(o)[i] <- "zz"
  if (what == "name") {
    j <- which(vapply(o, is.character, NA))
    if (length(j)) o[[j[1L]]] <- bad_name() else o[i] <- list(bad_name())
  }
  if (what == "extra") o$extra <- wild_value()
  structure(o, class = cls)
}

## ---- loose values ---------------------------------------------------------
# Samples, data and points of any quality, without bookkeeping: the damaged
# points of the native cases and the pools of wrong values of the R cases.

data_value <- function(m, d) {
  n <- draw_count()
  arr <- valid_array(m, d, n)
  r <- stats::runif(1L)
  if (r < 0.35) return(arr)
  if (r < 0.55) return(damage_array(arr, m)$value)
  if (r < 0.70) {
    pts <- lapply(seq_len(n), function(i) arr[, , i])
    if (n > 0L && chance(0.3)) names(pts) <- paste0("q", seq_len(n))
    if (n > 1L && chance(0.3)) pts[[n]] <- matrix(0, d[1L] + 1L, d[2L])
    if (n > 0L && chance(0.2)) pts[[1L]] <- pick(list(NULL, "a", NA, list(1)))
    return(pts)
  }
  if (r < 0.80) {
    rows <- t(matrix(arr, prod(d), n))
    if (chance(0.3) && n > 0L) rownames(rows) <- paste0("r", seq_len(n))
    return(rows)
  }
  if (r < 0.87) return(as.data.frame(t(matrix(arr, prod(d), n))))
  if (r < 0.93) return(as_sample_object(arr, m, check = TRUE))
  wild_value()
}

point_value <- function(m, d) {
  r <- stats::runif(1L)
  x <- valid_point(m, d)
  if (r < 0.45) return(x)
  if (r < 0.55) return(as_sample_object(array(x, c(d, 1L)), m, check = TRUE))
  if (r < 0.62) return(as.vector(x))
  if (r < 0.85) {
    v <- damage_array(array(x, c(d, 1L)), m)$value
    dv <- dim(v)
    if (length(dv) == 3L && dv[3L] == 1L) dim(v) <- dv[1:2]
    return(v)
  }
  if (r < 0.92) return(valid_point(m, shape_for(m)))
  if (r < 0.96) return(as_sample_object(valid_array(m, d, 2L), m, check = TRUE))
  wild_value()
}

## ---- the native routines --------------------------------------------------
# Argument kinds and the dimensions of a correct result.

NATIVE <- list(
  pdist_intrinsic = c("sample", "name"), pdist_extrinsic = c("sample", "name"),
  convert_3toM = c("sample", "name"), cpp_equivariant = c("sample", "name"),
  cpp_distint = c("sample", "name"), cpp_dist2int = c("sample1", "sample2", "name"),
  cpp_distext = c("sample", "name"), cpp_dist2ext = c("sample1", "sample2", "name"),
  cpp_dispersion = c("sample", "point", "name"),
  frechet_extrinsic = c("sample", "name"),
  frechet_intrinsic = c("point", "sample", "name"))

# Routines that take the manifold's logarithm (the Stiefel iteration).
LOG_ROUTINES <- c("pdist_intrinsic", "cpp_distint", "cpp_dist2int",
                  "cpp_dispersion", "frechet_intrinsic")

embedded_length <- function(d, name) {
  if (name %in% c("spd", "grassmann")) d[1L] * d[1L] else d[1L] * d[2L]
}

# What a successful call of `routine` must return, compared with `value`;
# NULL when it fits, a description otherwise.
native_size_problem <- function(routine, a, value) {
  dims_of <- function(x) as.integer(dim(x))
  if (routine == "frechet_extrinsic") {
    d <- dims_of(a$sample)
    ok <- is.list(value) && identical(names(value), c("x", "variation")) &&
      is.double(value$x) && identical(dims_of(value$x), d[1:2]) &&
      is.double(value$variation) && length(value$variation) == 1L
    if (ok) return(NULL)
    return(sprintf("expected list(x = %d x %d matrix, variation = number), got %s",
                   d[1L], d[2L], one_line(utils::capture.output(utils::str(value)))))
  }
  name <- if (is.character(a$name) && length(a$name) == 1L) a$name else ""
  want <- switch(routine,
    pdist_intrinsic = , pdist_extrinsic = , cpp_distint = , cpp_distext = {
      n <- dims_of(a$sample)[3L]; c(n, n) },
    cpp_dist2int = , cpp_dist2ext = c(dims_of(a$sample1)[3L], dims_of(a$sample2)[3L]),
    convert_3toM = , cpp_equivariant = {
      if (!name %in% MANIFOLDS) return(NULL)
      d <- dims_of(a$sample)
      L <- embedded_length(d, name)
      if (routine == "convert_3toM") c(L, d[3L]) else c(d[3L], L) },
    cpp_dispersion = c(length(a$point), dims_of(a$sample)[3L]),
    frechet_intrinsic = c(dims_of(a$sample)[3L], 1L))
  got <- dims_of(value)
  if (is.double(value) && identical(got, as.integer(want))) return(NULL)
  sprintf("expected a %s double matrix, got %s%s",
          paste(want, collapse = " x "), typeof(value),
          if (length(got)) paste0(" ", paste(got, collapse = " x ")) else " without dim")
}

native_case <- function(case) {
  routine <- pick(names(NATIVE))
  kinds <- NATIVE[[routine]]
  m <- case$manifold
  d <- case$shape
  a <- list()
  for (kind in kinds) {
    a[[kind]] <- switch(kind,
      sample = , sample1 = valid_array(m, d, draw_count()),
      sample2 = valid_array(m, d, draw_count()),
      point = valid_point(m, d),
      name = m)
  }
  mode <- pick(c("valid", "valid", "damaged", "damaged", "damaged", "wild", "empty"))
  if (mode == "empty") {
    # Points without rows or columns, the same in every argument.
    d0 <- pick(list(c(0L, d[2L]), c(d[1L], 0L), c(0L, 0L)))
    for (kind in setdiff(kinds, "name")) {
      a[[kind]] <- if (kind == "point") matrix(0, d0[1L], d0[2L])
                   else array(0, c(d0, pick(c(0L, 1L, 2L, 3L))))
    }
  } else if (mode == "damaged") {
    kind <- pick(kinds)
    if (kind == "name") {
      a["name"] <- list(bad_name())
    } else if (kind == "point") {
      a["point"] <- list(point_value(m, d))
    } else {
      r <- stats::runif(1L)
      if (r < 0.15) {                 # a known hard input, on its manifold
        e <- corpus_entry(m)
        a[[kind]] <- e[[2L]]
        a$name <- e[[1L]]
      } else {
        a[kind] <- list(if (r < 0.7) damage_array(a[[kind]], m)$value
                        else if (r < 0.85) valid_array(m, shape_for(m), draw_count())  # mismatch
                        else wild_value())
      }
    }
  } else if (mode == "wild") {
    for (kind in kinds) {
      if (chance(0.5)) a[kind] <- list(if (kind == "name") pick(list(pick(MANIFOLDS), bad_name()))
                                       else wild_value())
    }
  } else if (chance(0.3)) {
    a$name <- pick(MANIFOLDS)   # points of one manifold, another's formulas
  }
  case$kind <- "native"
  case$target <- routine
  case$args <- a
  case$call <- as.call(c(list(as.name(".Call"), paste0("_Varnex_", routine)),
                         lapply(kinds, as.name), list(PACKAGE = "Varnex")))
  case$check <- function(value) native_size_problem(routine, a, value)
  bound_stiefel_native(case)
}

# Frames (slices of numeric arrays, or matrices) in a value, as matrices.
frames_in <- function(v) {
  if (inherits(v, "manifold_sample")) v <- unclass(v)
  if (is.list(v) && !is.data.frame(v)) return(do.call(c, lapply(v, frames_in)))
  if (!(is.numeric(v) || is.logical(v) || is.complex(v)) || is.null(dim(v))) return(list())
  if (is.complex(v)) v <- array(Re(v), dim(v))
  d <- dim(v)
  if (length(d) == 2L) return(list(matrix(as.double(v), d[1L], d[2L])))
  if (length(d) == 3L && d[1L] * d[2L] > 0L) {
    return(lapply(seq_len(d[3L]), function(i) matrix(as.double(v[, , i]), d[1L], d[2L])))
  }
  list()
}

orthonormal <- function(X) {
  if (length(X) == 0L) return(TRUE)
  all(is.finite(X)) && ncol(X) <= nrow(X) &&
    isTRUE(max(abs(crossprod(X) - diag(ncol(X)))) <= 1e-6)   # NaN on overflow
}

slow_stiefel <- function(values) {
  frames <- do.call(c, lapply(values, frames_in))
  length(frames) > 0L && !all(vapply(frames, orthonormal, NA))
}

# The Stiefel logarithm of frames that are not orthonormal is legitimately
# slow (up to about 5 s a pair here): keep such cases to one pair (within a
# sample: 2 points; between samples: 1 x 1; point to sample: 1 point).
bound_stiefel_native <- function(case) {
  a <- case$args
  if (!identical(a$name, "stiefel") || !case$target %in% LOG_ROUTINES) return(case)
  if (!slow_stiefel(a)) return(case)
  cut <- function(x, n) {
    d <- dim(x)
    if (is.null(d) || length(d) != 3L || d[3L] <= n) return(x)
    x[, , seq_len(n), drop = FALSE]
  }
  if (case$target == "cpp_dist2int") {
    a$sample1 <- cut(a$sample1, 1L); a$sample2 <- cut(a$sample2, 1L)
  } else {
    a$sample <- cut(a$sample, if (is.null(a$point)) 2L else 1L)
  }
  case$args <- a
  routine <- case$target
  case$check <- function(value) native_size_problem(routine, a, value)
  case$tags <- c(case$tags, "stiefel-slow")
  case
}

## ---- geometry of the valid draws ------------------------------------------
# The harness's own formulas (plain base R, independent of the package) for
# drawing valid points, tangent vectors and coordinates, and for judging the
# points a function returns.

# f(S) of a symmetric matrix, through its eigen-decomposition.
# (NaN where S or the result is not finite.)
sym_fun <- function(S, f) {
  S <- S / 2 + t(S) / 2
  if (!all(is.finite(S))) return(S * NaN)
  e <- eigen(S, symmetric = TRUE)
  M <- e$vectors %*% (f(e$values) * t(e$vectors))
  M / 2 + t(M) / 2
}

sym_sqrt <- function(X) sym_fun(X, function(l) sqrt(pmax(l, 0)))

# Orthonormal columns spanning those of A, the signs of QR fixed so that the
# frame is that of Gram-Schmidt orthonormalisation.
orthonormal_frame <- function(A) {
  q <- qr(A)
  s <- sign(diag(qr.R(q)))
  s[s == 0] <- 1
  qr.Q(q) %*% diag(s, ncol(A))
}

# A tangent vector at X of length 1 in the manifold's metric: Frobenius
# length, and for SPD V = X^1/2 W X^1/2 with ||W||_F = 1 (affine-invariant).
# The zero vector where the tangent space has no dimension (S^0, Gr(p, p)).
unit_tangent <- function(X, m) {
  p <- nrow(X)
  k <- ncol(X)
  Z <- matrix(stats::rnorm(p * k), p, k)
  V <- switch(m,
    euclidean = Z,
    sphere = , grassmann = Z - X %*% crossprod(X, Z),
    spd = {
      W <- Z + t(Z)
      W <- W / sqrt(sum(W^2))
      R <- sym_sqrt(X)
      V <- R %*% W %*% R
      return((V + t(V)) / 2)
    },
    stiefel = {
      A <- matrix(stats::rnorm(k * k), k)
      X %*% (A - t(A)) + Z - X %*% crossprod(X, Z)
    })
  s <- sqrt(sum(V^2))
  if (is.finite(s) && s > 1e-8) V / s else V * 0
}

# The exponential map at X of t V, V a unit tangent vector, where it is simple
# to write exactly (euclidean, sphere, spd); a retraction elsewhere (the
# Gram-Schmidt frame of X + t V), which is all a draw of nearby frames needs.
move <- function(X, V, t, m) {
  switch(m,
    euclidean = X + t * V,
    sphere = { y <- cos(t) * X + sin(t) * V; y / sqrt(sum(y^2)) },
    spd = {
      R <- sym_sqrt(X)
      Ri <- sym_fun(X, function(l) 1 / sqrt(l))
      Y <- R %*% sym_fun(t * Ri %*% V %*% Ri, exp) %*% R
      (Y + t(Y)) / 2
    },
    orthonormal_frame(X + t * V))
}

# A point far from X: the antipode (sphere, Stiefel), an orthogonal subspace
# where there is room (Grassmann), the inverse (SPD).
far_point <- function(X, m) {
  p <- nrow(X)
  k <- ncol(X)
  switch(m,
    euclidean = -1000 * X,
    sphere = , stiefel = -X,
    spd = sym_fun(X, function(l) 1 / l),
    grassmann = if (2L * k <= p) {
      Q <- qr.Q(qr(X), complete = TRUE)
      Q[, k + seq_len(k), drop = FALSE]
    } else -X)
}

# A valid point drawn widely: uniform on the compact manifolds, exp of a
# symmetric matrix on SPD, normal on the Euclidean space.
spread_point <- function(m, d) {
  p <- d[1L]; k <- d[2L]
  switch(m,
    euclidean = matrix(stats::rnorm(p * k), p, k),
    spd = if (chance(0.5)) sym_fun(matrix(stats::rnorm(p * p), p) * 1.5, exp) else
      valid_point(m, d),
    valid_point(m, d))
}

# A valid point at an extreme of scale or conditioning: Euclidean entries near
# 1e-300 to 1e300, SPD matrices scaled by 1e-300 to 1e300, with an entry
# near 1e308 or a condition number of 1e16; coordinate vectors and frames.
extreme_point <- function(m, d) {
  p <- d[1L]; k <- d[2L]
  switch(m,
    euclidean = matrix(stats::rnorm(p * k), p, k) *
      pick(c(1e-300, 1e-150, 1e150, 1e160, 1e200, 1e300)),
    spd = {
      r <- stats::runif(1L)
      if (r < 0.4) valid_point(m, d) * pick(c(1e-300, 1e-150, 1e150, 1e300))
      else if (r < 0.7) diag(c(pick(c(1e308, 1e300, 1e-300)), rep(1, p - 1L)), p)
      else {
        Q <- qr.Q(qr(matrix(stats::rnorm(p * p), p)))
        S <- Q %*% (10^seq(8, -8, length.out = p) * t(Q))
        (S + t(S)) / 2
      }
    },
    sphere = {
      # a coordinate vector, perhaps with a second entry of 1e-300 (its
      # length is 1 in double precision)
      i <- sample.int(p, 1L)
      x <- numeric(p); x[i] <- pick(c(1, -1))
      if (p > 1L && chance(0.5)) x[(i %% p) + 1L] <- 1e-300
      matrix(x, p, 1L)
    },
    diag(p)[, sample.int(p, k), drop = FALSE] * rep(pick(list(1, -1)), each = p))
}

# N valid points of shape d on m, p x k x N, and the family they come from.
family_array <- function(m, d, n) {
  fam <- pick(c("spread", "spread", "spread", "concentrated", "concentrated",
                "duplicates", "antipodal", "extreme"))
  if (n == 0L) return(list(arr = array(0, c(d, 0L)), family = "empty"))
  centre <- if (fam == "extreme") extreme_point(m, d) else spread_point(m, d)
  pts <- switch(fam,
    spread = lapply(seq_len(n), function(i) spread_point(m, d)),
    concentrated = {
      s <- pick(c(1e-12, 1e-8, 1e-5, 1e-2, 0.3))
      lapply(seq_len(n), function(i) move(centre, unit_tangent(centre, m), s * stats::runif(1L), m))
    },
    duplicates = {
      other <- spread_point(m, d)
      lapply(seq_len(n), function(i) if (chance(0.8)) centre else other)
    },
    antipodal = {
      a <- far_point(centre, m)
      lapply(seq_len(n), function(i) if (i %% 2L == 1L) centre else a)
    },
    extreme = lapply(seq_len(n), function(i) if (chance(0.5)) centre else extreme_point(m, d)))
  arr <- array(as.double(unlist(pts)), c(d, n))
  if (!all(is.finite(arr))) {         # an extreme draw that overflowed: drop it
    arr <- valid_array(m, d, n); fam <- "spread"
  }
  list(arr = arr, family = fam)
}

# The dimension of the manifold at p x k points (the number of tangent
# coordinates).
coordinate_count <- function(d, m) {
  p <- d[1L]; k <- d[2L]
  switch(m, euclidean = p * k, sphere = p - 1L, spd = p * (p + 1L) / 2L,
         grassmann = (p - k) * k, stiefel = k * (k - 1L) / 2L + (p - k) * k)
}

embedded_width <- function(d, m) if (m %in% c("spd", "grassmann")) d[1L] * d[1L] else d[1L] * d[2L]

# Why the matrix X is not a point of m to rounding (see the header), or NULL.
point_off <- function(X, m) {
  if (!is.numeric(X) || length(dim(X)) != 2L) return("is not a numeric matrix")
  if (!all(is.finite(X))) return("has non-finite values")
  if (length(X) == 0L) return(NULL)
  switch(m,
    euclidean = NULL,
    sphere = {
      s <- max(abs(X))
      len <- if (s > 0) s * sqrt(sum((X / s)^2)) else 0
      if (!(abs(len - 1) <= 1e-12)) sprintf("has length %.17g (1 %+.2e)", len, len - 1)
    },
    spd = {
      if (nrow(X) != ncol(X)) return("is not square")
      asym <- max(abs(X - t(X)))
      if (!(asym <= 1e-12 * max(abs(X)))) {
        sprintf("is not symmetric: max |X - X'| = %.3g, max |X| = %.3g", asym, max(abs(X)))
      } else if (inherits(try(chol(X), silent = TRUE), "try-error")) {
        "is not positive definite: chol() fails"
      }
    },
    grassmann = , stiefel = {
      dev <- max(abs(crossprod(X) - diag(ncol(X))))
      if (!(dev <= 1e-10)) sprintf("does not have orthonormal columns: max |X'X - I| = %.3g", dev)
    },
    "lies on an unknown manifold")
}

## ---- the R functions: one entry per function -------------------------------
# R_ARGS has an entry for every exported function and registered S3 method
# (named as "predict.mdm", "[.manifold_sample"): `args` says, for each of the
# function's formals by its real name, what it is (its role and the role's
# parameters; see draw_role()); `result` checks the size of a successful
# result (NULL when it fits, else what is wrong); `points` gives the point
# matrices of the result that must lie on the sample's manifold (every
# manifold_sample in the result is found without it); `weight` is how often
# the function is drawn relative to the others (the statistics layer 3, the
# operations 2, the methods of the sample and printing 1). check_table()
# compares the table with the installed package before anything runs.

role <- function(kind, ...) list(kind = kind, ...)

# `made`: the function makes its points from numbers (the random draws), so
# they are checked whatever its arguments; `passes`: it returns its argument
# (print methods), whose points were judged where they were made;
# `warned_off`: a pattern of the function's own warning under which a point
# of its result off the manifold is the documented result, not a finding.
entry <- function(args, result = NULL, points = NULL, weight = 1, nan_ok = NULL,
                  made = FALSE, passes = FALSE, warned_off = NULL) {
  list(args = args, result = result, points = points, weight = weight,
       nan_ok = nan_ok, made = made, passes = passes, warned_off = warned_off)
}

# Roles used by many entries.
SAMPLE <- role("sample")
FLAG <- role("flag")
TOL <- role("tol")
TOL_NULL <- role("tol", null = TRUE)
IGNORED <- role("dots", to = "ignored")

`%||%` <- function(a, b) if (is.null(a)) b else a

# What the generators recorded about an argument (see draw_role()): the
# number of points of a valid sample, the rows of valid tangent vectors, ...
info <- function(ctx, name, field) {
  i <- ctx$info[[name]]
  if (is.null(i) || is.null(i[[field]])) NA else i[[field]]
}

# The checks of results: NULL when v is what it must be, else a description.
# An NA among the expected sizes is not checked.
describe <- function(v) {
  d <- dim(v)
  paste0(class(v)[1L], if (!is.null(d)) paste0(" ", paste(d, collapse = " x "))
         else paste0(" of length ", length(v)))
}

want_sample <- function(v, m, n, d = NULL, what = "the result") {
  if (!inherits(v, "manifold_sample")) {
    return(sprintf("%s should be a manifold_sample, not a %s", what, describe(v)))
  }
  o <- unclass(v)
  arr <- if (is.list(o)) o[["data"]] else NULL
  if (!is.double(arr) || length(dim(arr)) != 3L) {
    return(sprintf("%s is a manifold_sample without a p x k x N double array", what))
  }
  if (!is.na(m) && !identical(o[["manifold"]], m)) {
    return(sprintf("%s lies on %s, not on %s", what, deparse(o[["manifold"]]), m))
  }
  got <- dim(arr)
  if (!is.null(d) && !any(is.na(d)) && !identical(as.integer(got[1:2]), as.integer(d))) {
    return(sprintf("%s has %d x %d points, not %d x %d", what, got[1L], got[2L], d[1L], d[2L]))
  }
  if (!is.na(n) && got[3L] != n) {
    return(sprintf("%s has %d points, not %d", what, got[3L], as.integer(n)))
  }
  NULL
}

want_matrix <- function(v, nr, nc, what = "the result") {
  d <- dim(v)
  ok <- (is.numeric(v) || is.logical(v)) && length(d) == 2L &&
    (is.na(nr) || d[1L] == nr) && (is.na(nc) || d[2L] == nc)
  if (ok) return(NULL)
  sprintf("%s should be a %s x %s numeric matrix, not a %s", what,
          if (is.na(nr)) "?" else nr, if (is.na(nc)) "?" else nc, describe(v))
}

want_vector <- function(v, len, what = "the result") {
  if (is.numeric(v) && length(dim(v)) <= 1L && (is.na(len) || length(v) == len)) return(NULL)
  sprintf("%s should be a numeric vector of length %s, not a %s", what,
          if (is.na(len)) "?" else len, describe(v))
}

want_parts <- function(v, parts) {
  if (!is.list(v)) return(sprintf("the result should be a list, not a %s", describe(v)))
  absent <- setdiff(parts, names(v))
  if (length(absent)) return(sprintf("the result has no %s", paste(absent, collapse = ", ")))
  NULL
}

first_problem <- function(...) {
  for (p in list(...)) if (!is.null(p)) return(p)
  NULL
}

# The number of points of the sample argument `name`.
n_x <- function(ctx, name = "x") info(ctx, name, "n")

# The distances of a table may be NaN on points off their manifold
# (check = FALSE) and between square Stiefel frames in the two components of
# O(p): both documented.
nan_in_tables <- function(v, a, ctx) {
  !ctx$points_ok || (ctx$m == "stiefel" && ctx$d[1L] == ctx$d[2L])
}

dist_table_result <- function(v, a, ctx) {
  ny <- if (is.null(a$y)) n_x(ctx) else info(ctx, "y", "n")
  want_matrix(v, n_x(ctx), ny)
}

# predict() of a classifier: a factor of the classes, or a matrix of the
# probabilities with one column per class.
prediction_result <- function(v, a, ctx) {
  n <- info(ctx, "newdata", "n")
  if (identical(a$type, "prob")) return(want_matrix(v, n, info(ctx, "object", "classes")))
  if (!is.factor(v) || (!is.na(n) && length(v) != n)) sprintf("the result should be a factor of length %s", n)
}

R_ARGS <- list(
  ## the sample type and its methods
  manifold_sample = entry(
    args = list(data = role("data"), manifold = role("manifold"), check = FLAG,
                tol = TOL, project = role("project"), points_first = role("points_first")),
    result = function(v, a, ctx) want_sample(v, ctx$m, info(ctx, "data", "n"), ctx$d)),
  "[.manifold_sample" = entry(
    args = list(x = SAMPLE, i = role("index"), "..." = role("dots", to = "none")),
    result = function(v, a, ctx) want_sample(v, ctx$m, info(ctx, "i", "count"), ctx$d)),
  "[[.manifold_sample" = entry(
    args = list(x = SAMPLE, i = role("index", one = TRUE), "..." = role("dots", to = "none")),
    result = function(v, a, ctx) want_matrix(v, ctx$d[1L], ctx$d[2L]),
    points = function(v, a, ctx) list("[[ ]]" = v)),
  as.array.manifold_sample = entry(
    args = list(x = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) {
      d <- dim(v)
      if (is.double(v) && length(d) == 3L && identical(as.integer(d), as.integer(c(ctx$d, n_x(ctx))))) NULL
      else if (is.na(n_x(ctx))) NULL
      else sprintf("the result should be a %d x %d x %d array, not a %s", ctx$d[1L], ctx$d[2L],
                   as.integer(n_x(ctx)), describe(v))
    }),
  as.matrix.manifold_sample = entry(
    args = list(x = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) want_matrix(v, n_x(ctx), embedded_width(ctx$d, ctx$m))),
  c.manifold_sample = entry(
    args = list("..." = role("samples")),
    result = function(v, a, ctx) want_sample(v, ctx$m, info(ctx, "...", "n"), ctx$d)),
  format.manifold_sample = entry(
    args = list(x = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) if (!is.character(v) || length(v) != 1L)
      sprintf("the result should be one character string, not a %s", describe(v))),
  length.manifold_sample = entry(
    args = list(x = SAMPLE),
    result = function(v, a, ctx) if (!is.numeric(v) || length(v) != 1L ||
                                       (!is.na(n_x(ctx)) && v != n_x(ctx)))
      sprintf("length() should be %s, not %s", n_x(ctx), paste(format(v), collapse = " "))),
  plot.manifold_sample = entry(
    args = list(x = SAMPLE, labels = role("flag", null = TRUE), col = role("labels"),
                "..." = role("dots", to = "graphics")),
    result = function(v, a, ctx) want_matrix(v, n_x(ctx), 2L)),
  predict.manifold_sample = entry(
    args = list(object = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) "predict() of a manifold_sample should be an error"),
  print.manifold_sample = entry(args = list(x = SAMPLE, "..." = IGNORED), passes = TRUE),
  print.summary.manifold_sample = entry(
    args = list(x = role("object", class = "summary.manifold_sample"), "..." = IGNORED),
    passes = TRUE),
  str.manifold_sample = entry(args = list(object = SAMPLE, "..." = IGNORED)),
  summary.manifold_sample = entry(
    args = list(object = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("manifold", "n", "shape")),
      if (!is.na(n_x(ctx, "object")) && !identical(as.numeric(v$n), as.numeric(n_x(ctx, "object"))))
        sprintf("its n is %s, not %s", format(v$n), n_x(ctx, "object")))),

  ## operations
  dist_intrinsic = entry(
    args = list(x = SAMPLE, y = role("sample2", null = TRUE),
                blocks = role("count", valid = list(1, 1, 1, 2, 3, 2L), lower = 1)),
    result = dist_table_result, nan_ok = nan_in_tables, weight = 2),
  dist_extrinsic = entry(
    args = list(x = SAMPLE, y = role("sample2", null = TRUE),
                blocks = role("count", valid = list(1, 1, 1, 2, 3, 2L), lower = 1)),
    result = dist_table_result, nan_ok = nan_in_tables, weight = 2),
  dist_to_point = entry(
    args = list(x = SAMPLE, point = role("point"), check = FLAG, tol = TOL_NULL),
    result = function(v, a, ctx) want_vector(v, n_x(ctx)), nan_ok = nan_in_tables, weight = 2),
  manifold_dist = entry(
    args = list(a = role("point", of_sample = FALSE), b = role("point2", of = "a"),
                manifold = role("manifold"),
                type = role("choice", values = c("intrinsic", "extrinsic")),
                check = FLAG, tol = TOL),
    result = function(v, a, ctx) want_vector(v, 1L), nan_ok = nan_in_tables, weight = 2),
  principal_angles = entry(
    args = list(x = role("frame"), y = role("frame", of = "x"), check = FLAG, tol = TOL),
    result = function(v, a, ctx) want_vector(v, min(info(ctx, "x", "k"), info(ctx, "y", "k"))),
    weight = 2),
  embed_sample = entry(
    args = list(x = SAMPLE),
    result = function(v, a, ctx) want_matrix(v, n_x(ctx), embedded_width(ctx$d, ctx$m)),
    weight = 2),
  extrinsic_mean = entry(
    args = list(x = SAMPLE),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("mean", "variation")),
      want_matrix(v$mean, ctx$d[1L], ctx$d[2L], "$mean"),
      want_vector(v$variation, 1L, "$variation")),
    points = function(v, a, ctx) list("$mean" = v$mean), weight = 2,
    # the mean of points whose average has no nearest point (the zero vector
    # on the sphere, a rank-deficient average frame) is returned as computed,
    # with this warning
    warned_off = "^the extrinsic mean on \"[a-z]+\" is not a valid point: "),
  tangent_vectors = entry(
    args = list(x = SAMPLE, at = role("point"), check = FLAG, tol = TOL_NULL),
    result = function(v, a, ctx) want_matrix(v, n_x(ctx), prod(ctx$d)), weight = 2),

  ## the statistics layer
  exp_map = entry(
    args = list(at = role("point", of_sample = FALSE), v = role("tangent", at = "at"),
                manifold = role("manifold", unless = "at"), check = FLAG, tol = TOL),
    result = function(v, a, ctx) want_sample(v, ctx$m, info(ctx, "v", "rows"), ctx$d),
    weight = 3),
  geodesic = entry(
    args = list(x = role("point", of_sample = FALSE), y = role("point2", of = "x"),
                t = role("times"), manifold = role("manifold", unless = c("x", "y")),
                check = FLAG, tol = TOL),
    result = function(v, a, ctx) {
      t <- if ("t" %in% names(a)) a$t else seq(0, 1, by = 0.1)
      want_sample(v, ctx$m, length(t), ctx$d)
    },
    weight = 3),
  intrinsic_mean = entry(
    args = list(x = SAMPLE, init = role("point", null = TRUE), step = role("step"),
                tol = role("tol", iteration = TRUE),
                max_iter = role("count", valid = list(100, 100, 0, 1, 5, 20, 200L),
                                lower = 0, large = list(1000, 10000)),
                weights = role("weights")),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("mean", "variance", "iterations", "converged")),
      want_matrix(v$mean, ctx$d[1L], ctx$d[2L], "$mean"),
      want_vector(v$variance, 1L, "$variance"),
      if (is.numeric(v$variance) && length(v$variance) == 1L && isTRUE(v$variance < 0))
        sprintf("$variance is negative (%g)", v$variance),
      if (!is.logical(v$converged) || length(v$converged) != 1L) "$converged is not TRUE or FALSE"),
    points = function(v, a, ctx) list("$mean" = v$mean), weight = 3),
  tangent_coordinates = entry(
    args = list(x = SAMPLE, at = role("point"), check = FLAG, tol = TOL),
    result = function(v, a, ctx) want_matrix(v, n_x(ctx), coordinate_count(ctx$d, ctx$m)),
    weight = 3),
  coordinates_to_tangent = entry(
    args = list(coords = role("coords", at = "at"), at = role("point", of_sample = FALSE),
                manifold = role("manifold", unless = "at"), check = FLAG, tol = TOL),
    result = function(v, a, ctx) want_matrix(v, info(ctx, "coords", "rows"), prod(ctx$d)),
    weight = 3),
  tangent_pca = entry(
    args = list(x = SAMPLE, at = role("point"), rank. = role("rank"), steps = role("steps")),
    result = function(v, a, ctx) {
      m <- coordinate_count(ctx$d, ctx$m)
      r <- min(c(n_x(ctx), m, if (is.numeric(a$rank.)) a$rank.))
      steps <- if ("steps" %in% names(a)) a$steps else -2:2
      first_problem(
        want_parts(v, c("sdev", "rotation", "x", "center", "modes")),
        want_vector(v$sdev, r, "$sdev"), want_matrix(v$rotation, m, r, "$rotation"),
        want_matrix(v$x, n_x(ctx), r, "$x"), want_matrix(v$center, ctx$d[1L], ctx$d[2L], "$center"),
        if (!is.list(v$modes) || (!is.na(r) && length(v$modes) != r))
          sprintf("$modes should be a list of %s samples", r),
        do.call(first_problem, lapply(seq_along(v$modes), function(j)
          want_sample(v$modes[[j]], ctx$m, length(steps), ctx$d, sprintf("$modes[[%d]]", j)))))
    },
    points = function(v, a, ctx) list("$center" = v$center), weight = 3),
  print.tangent_pca = entry(
    args = list(x = role("object", class = "tangent_pca"), digits = role("digits"), "..." = IGNORED),
    passes = TRUE),
  summary.tangent_pca = entry(
    args = list(object = role("object", class = "tangent_pca"), "..." = IGNORED),
    result = function(v, a, ctx) want_matrix(v$importance, 3L, info(ctx, "object", "r"), "$importance"),
    # the proportions of variance are 0 / 0 where every standard deviation
    # is 0, as prcomp()'s summary gives them (documented)
    nan_ok = function(v, a, ctx) {
      imp <- v$importance
      is.matrix(imp) && nrow(imp) == 3L && ncol(imp) > 0L &&
        isTRUE(all(imp[1L, ] == 0)) && all(is.nan(imp[2:3, ]))
    }),
  print.summary.tangent_pca = entry(
    args = list(x = role("object", class = "summary.tangent_pca"), digits = role("digits"),
                "..." = IGNORED),
    passes = TRUE),
  predict.tangent_pca = entry(
    args = list(object = role("object", class = "tangent_pca"),
                newdata = role("newdata", optional = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) want_matrix(
      v, if ("newdata" %in% names(a)) info(ctx, "newdata", "n") else info(ctx, "object", "n"),
      info(ctx, "object", "r")),
    weight = 2),
  plot.tangent_pca = entry(
    args = list(x = role("object", class = "tangent_pca"),
                type = role("choice", values = c("variances", "scores")),
                "..." = role("dots", to = "graphics")),
    passes = TRUE),
  mdm = entry(
    args = list(x = SAMPLE, labels = role("labels"),
                geometry = role("choice", values = c("intrinsic", "extrinsic")),
                "..." = role("dots", to = "intrinsic_mean", init = TRUE)),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("means", "classes", "sizes")),
      want_sample(v$means, ctx$m, info(ctx, "labels", "classes"), ctx$d, "$means"),
      if (!is.na(n_x(ctx)) && sum(v$sizes) != n_x(ctx)) "$sizes do not add up to N"),
    weight = 3),
  predict.mdm = entry(
    args = list(object = role("object", class = "mdm"), newdata = role("newdata"),
                type = role("choice", values = c("class", "prob")), "..." = IGNORED),
    result = function(v, a, ctx) if (identical(a$type, "prob")) {
      first_problem(
        want_matrix(v, info(ctx, "newdata", "n"), info(ctx, "object", "classes")),
        if (is.matrix(v) && nrow(v) > 0L && !isTRUE(all(abs(rowSums(v) - 1) < 1e-12, na.rm = TRUE)))
          "the probabilities of a point do not add up to 1")
    } else first_problem(
      want_parts(v, c("class", "distances")),
      if (!is.factor(v$class) || (!is.na(info(ctx, "newdata", "n")) &&
                                    length(v$class) != info(ctx, "newdata", "n")))
        sprintf("$class should be a factor of length %s", info(ctx, "newdata", "n")),
      want_matrix(v$distances, info(ctx, "newdata", "n"), info(ctx, "object", "classes"), "$distances")),
    nan_ok = nan_in_tables, weight = 2),
  print.mdm = entry(args = list(x = role("object", class = "mdm"), "..." = IGNORED), passes = TRUE),
  manifold_kmeans = entry(
    args = list(x = SAMPLE, k = role("clusters"),
                nstart = role("count", valid = list(1, 1, 2, 3L), lower = 1, large = list(1000)),
                iter_max = role("count", valid = list(20, 1, 2, 5, 50L), lower = 1, large = list(1000)),
                "..." = role("dots", to = "intrinsic_mean")),
    result = function(v, a, ctx) {
      k <- if (is.numeric(a$k) && length(a$k) == 1L) a$k else NA
      first_problem(
        want_parts(v, c("cluster", "centers", "withinss", "size")),
        want_vector(v$cluster, n_x(ctx), "$cluster"),
        want_sample(v$centers, ctx$m, k, ctx$d, "$centers"),
        want_vector(v$withinss, k, "$withinss"), want_vector(v$size, k, "$size"))
    },
    weight = 3),
  print.manifold_kmeans = entry(
    args = list(x = role("object", class = "manifold_kmeans"), "..." = IGNORED),
    passes = TRUE),
  manifold_knn = entry(
    args = list(x = SAMPLE, k = role("clusters"), y = role("sample2", null = TRUE),
                geometry = role("choice", values = c("intrinsic", "extrinsic")),
                blocks = role("count", valid = list(1, 1, 1, 2, 3, 2L), lower = 1)),
    result = function(v, a, ctx) {
      k <- if (is.numeric(a$k) && length(a$k) == 1L) a$k else NA
      rows <- if (is.null(a$y)) n_x(ctx) else info(ctx, "y", "n")
      first_problem(
        want_parts(v, c("idx", "dist")),
        if (!is.integer(v$idx)) "$idx is not an integer matrix",
        want_matrix(v$idx, rows, k, "$idx"), want_matrix(v$dist, rows, k, "$dist"))
    },
    nan_ok = nan_in_tables, weight = 2),
  print.manifold_knn = entry(
    args = list(x = role("object", class = "manifold_knn"), "..." = IGNORED),
    passes = TRUE),
  knn_classifier = entry(
    args = list(x = SAMPLE, labels = role("labels"), k = role("clusters"),
                geometry = role("choice", values = c("intrinsic", "extrinsic"))),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("x", "labels", "classes", "k")),
      want_sample(v$x, ctx$m, n_x(ctx), ctx$d, "$x")),
    weight = 2),
  predict.knn_classifier = entry(
    args = list(object = role("object", class = "knn_classifier"), newdata = role("newdata"),
                type = role("choice", values = c("class", "prob")), "..." = IGNORED),
    result = prediction_result, nan_ok = nan_in_tables, weight = 2),
  print.knn_classifier = entry(
    args = list(x = role("object", class = "knn_classifier"), "..." = IGNORED), passes = TRUE),
  tangent_classifier = entry(
    args = list(x = SAMPLE, labels = role("labels"), fit = role("model"),
                at = role("point", null = TRUE), "..." = role("dots", to = "none")),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("model", "at", "classes")),
      want_matrix(v$at, ctx$d[1L], ctx$d[2L], "$at")),
    points = function(v, a, ctx) list("$at" = v$at), weight = 2),
  predict.tangent_classifier = entry(
    args = list(object = role("object", class = "tangent_classifier"), newdata = role("newdata"),
                type = role("choice", values = c("class", "prob")), "..." = IGNORED),
    result = prediction_result, nan_ok = nan_in_tables, weight = 2),
  print.tangent_classifier = entry(
    args = list(x = role("object", class = "tangent_classifier"), "..." = IGNORED), passes = TRUE),
  cross_validate = entry(
    args = list(x = SAMPLE, labels = role("labels"), classifier = role("classifier"),
                folds = role("folds"), "..." = role("dots", to = "none")),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("accuracy", "confusion", "predicted", "fold")),
      want_vector(v$accuracy, 1L, "$accuracy"),
      if (!is.factor(v$predicted) || (!is.na(n_x(ctx)) && length(v$predicted) != n_x(ctx)))
        sprintf("$predicted should be a factor of length %s", n_x(ctx))),
    nan_ok = nan_in_tables, weight = 2),
  print.cross_validation = entry(
    args = list(x = role("object", class = "cross_validation"), "..." = IGNORED), passes = TRUE),
  runif_manifold = entry(
    args = list(n = role("draws"), manifold = role("manifold", compact = TRUE),
                p = role("dim_p"), k = role("dim_k", of = "p")),
    result = function(v, a, ctx) want_sample(v, info(ctx, "manifold", "name"), info(ctx, "n", "value"),
                                             c(info(ctx, "p", "value"), info(ctx, "k", "value"))),
    made = TRUE, weight = 3),
  rwishart_spd = entry(
    args = list(n = role("draws"), sigma = role("sigma"), df = role("df", of = "sigma"),
                covariance = FLAG),
    result = function(v, a, ctx) want_sample(v, "spd", info(ctx, "n", "value"),
                                             rep(info(ctx, "sigma", "p"), 2L)),
    made = TRUE, weight = 3),
  rvmf = entry(
    args = list(n = role("draws"), mu = role("mu"), kappa = role("kappa")),
    result = function(v, a, ctx) want_sample(v, "sphere", info(ctx, "n", "value"),
                                             c(info(ctx, "mu", "p"), 1L)),
    made = TRUE, weight = 3),
  sphere_from_latlon = entry(
    args = list(lat = role("lat"), lon = role("lon", of = "lat"), names = role("names", of = "lat")),
    result = function(v, a, ctx) want_sample(v, "sphere", info(ctx, "lat", "n"), c(3L, 1L)),
    made = TRUE, weight = 3),
  sphere_to_latlon = entry(
    args = list(x = role("sample", sphere3 = TRUE),
                longitude = role("choice", values = c("signed", "east"))),
    result = function(v, a, ctx) {
      if (!is.data.frame(v) || !identical(names(v), c("lat", "lon")) ||
          (!is.na(n_x(ctx)) && nrow(v) != n_x(ctx)))
        sprintf("the result should be a data frame of %s rows with columns lat and lon", n_x(ctx))
    },
    weight = 3),

  ## the sample as a vector of points
  names.manifold_sample = entry(
    args = list(x = SAMPLE),
    result = function(v, a, ctx) if (!(is.null(v) && !is.list(v) || is.character(v) &&
                                         (is.na(n_x(ctx)) || length(v) == n_x(ctx))))
      sprintf("names() should be NULL or %s names, not a %s", n_x(ctx), describe(v))),
  "names<-.manifold_sample" = entry(
    args = list(x = SAMPLE, value = role("names", of = "x", keep = TRUE)),
    result = function(v, a, ctx) want_sample(v, ctx$m, n_x(ctx), ctx$d)),
  rep.manifold_sample = entry(
    args = list(x = SAMPLE, "..." = role("dots", to = "rep")),
    result = function(v, a, ctx) want_sample(v, ctx$m, NA, ctx$d)),
  unique.manifold_sample = entry(
    args = list(x = SAMPLE, incomparables = FLAG, fromLast = FLAG, "..." = IGNORED),
    result = function(v, a, ctx) first_problem(
      want_sample(v, ctx$m, NA, ctx$d),
      if (inherits(v, "manifold_sample") && !is.na(n_x(ctx)) && length(v) > n_x(ctx))
        "unique() gave more points than it was given")),
  rev.manifold_sample = entry(
    args = list(x = SAMPLE),
    result = function(v, a, ctx) want_sample(v, ctx$m, n_x(ctx), ctx$d)),
  head.manifold_sample = entry(
    args = list(x = SAMPLE, n = role("count", valid = list(6, 1, 2, -1, 0, 3L), lower = -Inf),
                "..." = IGNORED),
    result = function(v, a, ctx) want_sample(v, ctx$m, NA, ctx$d)),
  tail.manifold_sample = entry(
    args = list(x = SAMPLE, n = role("count", valid = list(6, 1, 2, -1, 0, 3L), lower = -Inf),
                "..." = IGNORED),
    result = function(v, a, ctx) want_sample(v, ctx$m, NA, ctx$d)),
  split.manifold_sample = entry(
    args = list(x = SAMPLE, f = role("labels"), drop = FLAG, "..." = IGNORED),
    result = function(v, a, ctx) {
      if (!is.list(v) || is.object(v)) return(sprintf("split() should give a list, not a %s", describe(v)))
      do.call(first_problem, lapply(v, want_sample, m = ctx$m, n = NA, d = ctx$d))
    }),
  as.list.manifold_sample = entry(
    args = list(x = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) {
      if (!is.list(v) || is.object(v) || (!is.na(n_x(ctx)) && length(v) != n_x(ctx)))
        return(sprintf("as.list() should give a list of %s points, not a %s", n_x(ctx), describe(v)))
      do.call(first_problem, lapply(v, want_matrix, nr = ctx$d[1L], nc = ctx$d[2L]))
    },
    points = function(v, a, ctx) if (is.list(v)) v else list()),
  as.data.frame.manifold_sample = entry(
    args = list(x = SAMPLE, row.names = role("flag", null = TRUE),
                optional = role("flag", null = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) if (!is.data.frame(v) || (!is.na(n_x(ctx)) && nrow(v) != n_x(ctx)) ||
                                       !identical(names(v)[1L], "name"))
      sprintf("the result should be a data frame of %s rows, not a %s", n_x(ctx), describe(v))),
  fortify.manifold_sample = entry(
    args = list(model = SAMPLE, data = role("flag", null = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) if (!is.data.frame(v) || (!is.na(n_x(ctx, "model")) &&
                                                          nrow(v) != n_x(ctx, "model")))
      sprintf("the result should be a data frame of %s rows, not a %s", n_x(ctx, "model"), describe(v))),
  Ops.manifold_sample = entry(
    args = list(e1 = SAMPLE, e2 = role("step", keep = TRUE)),
    result = function(v, a, ctx) "arithmetic on a manifold_sample should be an error"),
  Math.manifold_sample = entry(
    args = list(x = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) "arithmetic on a manifold_sample should be an error"),
  all.equal.manifold_sample = entry(
    args = list(target = SAMPLE, current = role("sample2"), "..." = IGNORED),
    result = function(v, a, ctx) if (!isTRUE(v) && !is.character(v))
      sprintf("all.equal() should give TRUE or text, not a %s", describe(v))),

  ## what fitted objects give back
  print.intrinsic_mean = entry(
    args = list(x = role("object", class = "intrinsic_mean"), digits = role("digits"), "..." = IGNORED),
    passes = TRUE),
  predict.manifold_kmeans = entry(
    args = list(object = role("object", class = "manifold_kmeans"),
                newdata = role("newdata", optional = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) want_vector(
      v, if ("newdata" %in% names(a)) info(ctx, "newdata", "n") else info(ctx, "object", "n")),
    nan_ok = nan_in_tables, weight = 2),
  fitted.manifold_kmeans = entry(
    args = list(object = role("object", class = "manifold_kmeans"),
                method = role("choice", values = c("centers", "classes")), "..." = IGNORED),
    result = function(v, a, ctx) if (identical(a$method, "classes")) {
      want_vector(v, info(ctx, "object", "n"))
    } else want_sample(v, ctx$m, info(ctx, "object", "n"), ctx$d)),
  tidy.manifold_kmeans = entry(
    args = list(x = role("object", class = "manifold_kmeans"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, NA, c("cluster", "size", "withinss"))),
  glance.manifold_kmeans = entry(
    args = list(x = role("object", class = "manifold_kmeans"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, 1L, c("k", "tot.withinss"))),
  augment.manifold_kmeans = entry(
    args = list(x = role("object", class = "manifold_kmeans"), data = SAMPLE,
                newdata = role("newdata", optional = TRUE, null = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, NA, c("name", ".cluster")),
    nan_ok = nan_in_tables),
  tidy.mdm = entry(
    args = list(x = role("object", class = "mdm"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, info(ctx, "x", "classes"), c("class", "size"))),
  glance.mdm = entry(
    args = list(x = role("object", class = "mdm"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, 1L, c("classes", "n"))),
  augment.mdm = entry(
    args = list(x = role("object", class = "mdm"), data = SAMPLE,
                newdata = role("newdata", optional = TRUE, null = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, NA, c("name", ".fitted")),
    nan_ok = nan_in_tables),
  tidy.tangent_pca = entry(
    args = list(x = role("object", class = "tangent_pca"),
                matrix = role("choice", values = c("scores", "x", "rotation", "loadings",
                                                   "eigenvalues", "d")), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, NA, if (isTRUE(a$matrix %in% c("eigenvalues", "d")))
      c("PC", "std.dev") else "PC"),
    nan_ok = function(v, a, ctx) is.data.frame(v) && isTRUE(all(v$std.dev == 0))),
  glance.tangent_pca = entry(
    args = list(x = role("object", class = "tangent_pca"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, 1L, c("n", "rank"))),
  augment.tangent_pca = entry(
    args = list(x = role("object", class = "tangent_pca"), data = SAMPLE,
                newdata = role("newdata", optional = TRUE, null = TRUE), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, NA, c("name", ".fittedPC1"))),
  tidy.intrinsic_mean = entry(
    args = list(x = role("object", class = "intrinsic_mean"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, prod(ctx$d), c("row", "column", "estimate"))),
  glance.intrinsic_mean = entry(
    args = list(x = role("object", class = "intrinsic_mean"), "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, 1L, c("variance", "iterations"))),
  augment.intrinsic_mean = entry(
    args = list(x = role("object", class = "intrinsic_mean"), data = SAMPLE, "..." = IGNORED),
    result = function(v, a, ctx) want_frame(v, n_x(ctx, "data"), c("name", ".distance")),
    nan_ok = nan_in_tables),

  ## the circle
  sphere_from_angle = entry(
    args = list(theta = role("lat"), units = role("choice", values = c("radians", "degrees")),
                names = role("names", of = "theta")),
    result = function(v, a, ctx) want_sample(v, "sphere", info(ctx, "theta", "n"), c(2L, 1L)),
    made = TRUE, weight = 3),
  sphere_to_angle = entry(
    args = list(x = role("sample", circle = TRUE),
                units = role("choice", values = c("radians", "degrees"))),
    result = function(v, a, ctx) want_vector(v, n_x(ctx)),
    weight = 3),

  ## inference
  vmf_fit = entry(
    args = list(x = SAMPLE, weights = role("weights")),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("mu", "kappa", "kappa_se", "loglik", "n")),
      want_matrix(v$mu, ctx$d[1L], 1L, "$mu"),
      if (!is.numeric(v$kappa) || length(v$kappa) != 1L || !isTRUE(v$kappa >= 0))
        "$kappa is not one number >= 0"),
    points = function(v, a, ctx) list("$mu" = v$mu), weight = 3),
  rayleigh_test = entry(
    args = list(x = SAMPLE),
    result = function(v, a, ctx) if (!inherits(v, "htest") || !is.numeric(v$p.value) ||
                                       length(v$p.value) != 1L)
      "the result should be an htest with one p-value",
    weight = 3),
  manifold_test = entry(
    args = list(x = SAMPLE, groups = role("labels"),
                nperm = role("count", valid = list(0, 9, 19, 99L), lower = 0,
                             large = list(5000)),
                statistic = role("choice", values = c("energy", "frechet"))),
    result = function(v, a, ctx) if (!inherits(v, "htest") || !is.numeric(v$statistic) ||
                                       length(v$statistic) != 1L)
      "the result should be an htest with one statistic",
    weight = 3),
  intrinsic_median = entry(
    args = list(x = SAMPLE, weights = role("weights"), tol = role("tol", iteration = TRUE),
                max_iter = role("count", valid = list(1000, 1000, 0, 1, 5, 50L), lower = 0)),
    result = function(v, a, ctx) first_problem(
      want_parts(v, c("median", "iterations", "converged")),
      want_matrix(v$median, ctx$d[1L], ctx$d[2L], "$median"),
      if (!is.logical(v$converged) || length(v$converged) != 1L) "$converged is not TRUE or FALSE"),
    points = function(v, a, ctx) list("$median" = v$median), weight = 3),
  covariances = entry(
    args = list(signals = role("data"),
                estimator = role("choice", values = c("scm", "lw", "oas"))),
    result = function(v, a, ctx) want_sample(v, "spd", NA),
    made = TRUE, weight = 3),
  recenter = entry(
    args = list(x = SAMPLE, at = role("point", null = TRUE)),
    result = function(v, a, ctx) want_sample(v, ctx$m, n_x(ctx), ctx$d), weight = 3),
  parallel_transport = entry(
    args = list(v = role("tangent", at = "from"), from = role("point"),
                to = role("point2", of = "from"),
                manifold = role("manifold", unless = c("from", "to")), check = FLAG, tol = TOL),
    result = function(v, a, ctx) want_matrix(v, info(ctx, "v", "rows"), prod(ctx$d)),
    weight = 3))

# A data frame of `n` rows (any number when NA) with the columns `cols`.
want_frame <- function(v, n, cols, what = "the result") {
  if (!is.data.frame(v) || (!is.na(n) && nrow(v) != n) || !all(cols %in% names(v))) {
    return(sprintf("%s should be a data frame of %s rows with columns %s, not a %s", what,
                   if (is.na(n)) "?" else n, paste(cols, collapse = ", "), describe(v)))
  }
  NULL
}

# The functions of the package with their argument tables, or a description
# of what does not match: exported functions and S3 methods without an entry,
# entries without a function, formals without a role and roles without a
# formal.
check_table <- function(targets) {
  labels <- vapply(targets, `[[`, "", "label")
  problems <- character(0)
  for (lab in setdiff(labels, names(R_ARGS))) {
    problems <- c(problems, sprintf("%s has no entry in R_ARGS (tools/fuzz.R)", lab))
  }
  for (lab in setdiff(names(R_ARGS), labels)) {
    problems <- c(problems, sprintf("R_ARGS has an entry for %s, which the package does not export", lab))
  }
  for (t in targets) {
    e <- R_ARGS[[t$label]]
    if (is.null(e)) next
    f <- names(formals(t$fun))
    for (nm in setdiff(f, names(e$args))) {
      problems <- c(problems, sprintf("%s has the argument %s, which its entry in R_ARGS does not describe",
                                      t$label, nm))
    }
    for (nm in setdiff(names(e$args), f)) {
      problems <- c(problems, sprintf("the entry of %s in R_ARGS describes an argument %s, which it does not have",
                                      t$label, nm))
    }
  }
  problems
}

## ---- drawing the arguments of an R function --------------------------------
# GEN[[kind]](r, name, ctx, valid) draws the argument `name` of role r: from
# the valid pool when `valid`, else from the pool of wrong values. ctx (an
# environment) holds the case's manifold m, shape d, its sample x of n valid
# points, and what earlier arguments left for later ones: ctx$drawn[[name]]
# (the point matrix X of a point and the form it was given in) and
# ctx$info[[name]] (the sizes a result is checked against). A generator
# returns list(value, valid, points), `points` TRUE or FALSE for arguments
# that carry points (whether those lie on their manifold), NA for the others,
# and omit = TRUE for an argument left out.

got <- function(value, valid = TRUE, points = NA) {
  list(value = value, valid = valid, points = points, omit = FALSE)
}
left_out <- function(valid = TRUE) list(value = NULL, valid = valid, points = NA, omit = TRUE)
bad <- function(value, points = NA) got(value, valid = FALSE, points = points)

N_POOL <- c(0L, 1L, 1L, 2L, 2L, 3L, 3L, 4L, 5L, 6L, 8L, 10L, 12L, 20L, 30L, 45L)

# A valid sample of n points on (m, d) as an object, and its family.
valid_sample <- function(m, d, n, names = chance(0.3)) {
  fam <- family_array(m, d, n)
  arr <- fam$arr
  if (names && n > 0L) dimnames(arr) <- list(NULL, NULL, paste0("p", seq_len(n)))
  obj <- tryCatch(Varnex::manifold_sample(arr, m), error = function(e) NULL)
  if (is.null(obj)) {
    # a draw at the edge of double precision that the package refuses (an
    # SPD matrix of condition 1e16 whose Cholesky factorisation fails) is
    # not a valid sample: plain points are drawn in its place
    dn <- dimnames(arr)
    arr <- valid_array(m, d, n)
    dimnames(arr) <- dn
    fam$family <- "spread"
    obj <- tryCatch(Varnex::manifold_sample(arr, m), error = function(e) NULL)
    if (is.null(obj)) obj <- as_sample_object(arr, m, check = FALSE)
  }
  list(x = obj, arr = arr, family = fam$family)
}

# A sample argument that is not a valid sample of the case: damaged values
# (accepted with check = FALSE), an altered object, a hard input of the
# corpus, a valid sample of another manifold or shape, plain data, a wild
# value.
bad_sample <- function(ctx) {
  m <- ctx$m; d <- ctx$d
  r <- stats::runif(1L)
  n <- max(1L, ctx$n)
  if (r < 0.40) return(as_sample_object(damage_array(valid_array(m, d, n), m)$value, m, check = FALSE))
  if (r < 0.55) return(damage_object(ctx$x))
  if (r < 0.63) { e <- corpus_entry(m); return(as_sample_object(e[[2L]], e[[1L]], check = FALSE)) }
  if (r < 0.73) { m2 <- pick(setdiff(MANIFOLDS, m)); return(valid_sample(m2, shape_for(m2), n)$x) }
  if (r < 0.80) {
    d2 <- shape_for(m)
    if (identical(d2, d)) d2[1L] <- d2[1L] + 1L
    if (m == "spd") d2[2L] <- d2[1L]
    return(valid_sample(m, d2, n)$x)
  }
  if (r < 0.90) return(data_value(m, d))
  wild_value()
}

# A point matrix X rendered in one of the forms a point argument takes.
render_point <- function(X, m, forms) {
  form <- pick(forms)
  value <- switch(form,
    matrix = X,
    vector = as.vector(X),
    sample = tryCatch(Varnex::manifold_sample(array(X, c(dim(X), 1L)), m),
                      error = function(e) as_sample_object(array(X, c(dim(X), 1L)), m)),
    frame = as.data.frame(X))
  list(value = value, form = form)
}

point_forms <- function(X, of_sample) {
  c("matrix", "matrix", "sample", if (ncol(X) == 1L) "vector", if (of_sample) "frame")
}

# A valid point of the case's manifold and shape: a point of the sample, a
# point near one, its far point (the antipode on the sphere), a point drawn
# widely or at an extreme of scale.
case_point <- function(ctx) {
  m <- ctx$m; d <- ctx$d
  arr <- ctx$arr
  n <- dim(arr)[3L]
  some <- function() arr[, , sample.int(n, 1L)]
  r <- stats::runif(1L)
  X <- if (n > 0L && r < 0.30) some()
       else if (n > 0L && r < 0.45) { Y <- matrix(some(), d[1L], d[2L]); move(Y, unit_tangent(Y, m), pick(c(1e-9, 1e-4, 0.1)), m) }
       else if (n > 0L && r < 0.55) far_point(matrix(some(), d[1L], d[2L]), m)
       else if (r < 0.90) spread_point(m, d)
       else extreme_point(m, d)
  X <- matrix(as.double(X), d[1L], d[2L])
  # (an extreme draw that overflowed, or that is no point to rounding: an
  # SPD matrix of condition 1e16 whose Cholesky factorisation fails)
  if (!is.null(point_off(X, m))) X <- valid_point(m, d)
  X
}

# A point argument that is not valid: damaged values, another shape, a sample
# of several points or of another manifold, text, a wild value.
bad_point <- function(ctx) {
  m <- ctx$m; d <- ctx$d
  r <- stats::runif(1L)
  if (r < 0.45) {
    v <- damage_array(array(valid_point(m, d), c(d, 1L)), m)$value
    dv <- dim(v)
    if (length(dv) == 3L && dv[3L] == 1L) dim(v) <- dv[1:2]
    return(v)
  }
  if (r < 0.60) { d2 <- shape_for(m); if (identical(d2, d)) d2 <- d + 1L; return(valid_point(m, d2)) }
  if (r < 0.70) return(as_sample_object(valid_array(m, d, 2L), m, check = TRUE))
  if (r < 0.80) { m2 <- pick(setdiff(MANIFOLDS, m)); return(as_sample_object(valid_array(m2, shape_for(m2), 1L), m2, check = TRUE)) }
  if (r < 0.88) return(pick(list("a", matrix("1", d[1L], d[2L]), list(valid_point(m, d)))))
  wild_value()
}

GEN <- list()

GEN$sample <- function(r, name, ctx, valid) {
  # directions in R^3 (sphere3) or on the circle (circle), whatever the case
  p <- if (isTRUE(r$sphere3)) 3L else if (isTRUE(r$circle)) 2L else NA
  if (!is.na(p) && !(ctx$m == "sphere" && ctx$d[1L] == p)) {
    if (!valid) return(bad(bad_sample(ctx), FALSE))
    s <- valid_sample("sphere", c(p, 1L), ctx$n)
    ctx$info[[name]] <- list(n = ctx$n)
    return(got(s$x, points = TRUE))
  }
  if (!valid) return(bad(bad_sample(ctx), FALSE))
  ctx$info[[name]] <- list(n = ctx$n)
  got(ctx$x, points = TRUE)
}

# A second sample on the case's manifold and shape (y of a table, newdata):
# NULL where allowed, the sample itself, or another of any size.
GEN$sample2 <- function(r, name, ctx, valid) {
  if (!valid) {
    if (chance(0.3)) {
      m2 <- pick(setdiff(MANIFOLDS, ctx$m))
      return(bad(valid_sample(m2, shape_for(m2), max(1L, ctx$n))$x, FALSE))
    }
    return(bad(bad_sample(ctx), FALSE))
  }
  if (isTRUE(r$null) && chance(0.3)) return(got(NULL, points = NA))
  if (chance(0.25)) {
    ctx$info[[name]] <- list(n = ctx$n)
    return(got(ctx$x, points = TRUE))
  }
  n2 <- pick(N_POOL)
  ctx$info[[name]] <- list(n = n2)
  got(valid_sample(ctx$m, ctx$d, n2)$x, points = TRUE)
}

GEN$newdata <- function(r, name, ctx, valid) {
  if (!valid && !isTRUE(r$optional) && chance(0.15)) return(left_out(FALSE))
  if (valid && isTRUE(r$optional) && chance(0.3)) return(left_out())
  GEN$sample2(r, name, ctx, valid)
}

GEN$point <- function(r, name, ctx, valid) {
  if (!valid) {
    ctx$drawn[[name]] <- list(X = NULL, form = "bad")
    return(bad(bad_point(ctx), FALSE))
  }
  if (isTRUE(r$null) && chance(0.4)) {
    ctx$drawn[[name]] <- list(X = NULL, form = "null")
    return(if (chance(0.5)) left_out() else got(NULL))
  }
  X <- case_point(ctx)
  p <- render_point(X, ctx$m, point_forms(X, !isFALSE(r$of_sample)))
  ctx$drawn[[name]] <- list(X = X, form = p$form)
  got(p$value, points = TRUE)
}

# A second point relative to the first (`of`): the same point, a point at a
# distance from 1e-300 to 0.5, the far point, another point.
GEN$point2 <- function(r, name, ctx, valid) {
  if (!valid) {
    ctx$drawn[[name]] <- list(X = NULL, form = "bad")
    return(bad(bad_point(ctx), FALSE))
  }
  m <- ctx$m; d <- ctx$d
  X0 <- ctx$drawn[[r[["of"]]]]$X
  if (is.null(X0)) X0 <- spread_point(m, d)
  u <- stats::runif(1L)
  X <- if (u < 0.10) X0
       else if (u < 0.45) move(X0, unit_tangent(X0, m), pick(c(1e-300, 1e-16, 1e-9, 1e-7, 1e-4, 0.01, 0.5)), m)
       else if (u < 0.60) far_point(X0, m)
       else if (u < 0.90) spread_point(m, d)
       else extreme_point(m, d)
  X <- matrix(as.double(X), d[1L], d[2L])
  if (!is.null(point_off(X, m))) X <- spread_point(m, d)
  p <- render_point(X, m, point_forms(X, FALSE))
  ctx$drawn[[name]] <- list(X = X, form = p$form)
  got(p$value, points = TRUE)
}

# Frames for principal_angles(): p x k with orthonormal columns, given as a
# matrix or a one-point sample on "grassmann" or "stiefel"; the second (`of`)
# with the rows of the first and any number of columns, or near it.
GEN$frame <- function(r, name, ctx, valid) {
  m <- if (ctx$m %in% c("grassmann", "stiefel")) ctx$m else pick(c("grassmann", "stiefel"))
  first <- if (is.null(r[["of"]])) NULL else ctx$drawn[[r[["of"]]]]$X
  p <- if (!is.null(first)) nrow(first) else if (ctx$m %in% c("grassmann", "stiefel")) ctx$d[1L] else pick(1:5)
  if (!valid) {
    ctx$drawn[[name]] <- list(X = NULL)
    u <- stats::runif(1L)
    if (u < 0.5) {
      k <- sample.int(p, 1L)
      v <- damage_array(array(valid_point("stiefel", c(p, k)), c(p, k, 1L)), "stiefel")$value
      dv <- dim(v)
      if (length(dv) == 3L && dv[3L] == 1L) dim(v) <- dv[1:2]
      return(bad(v, FALSE))
    }
    if (u < 0.7) return(bad(valid_point("stiefel", c(p + 1L, 1L)), FALSE))
    if (u < 0.8) return(bad(as_sample_object(valid_array("sphere", c(p, 1L), 1L), "sphere"), FALSE))
    return(bad(wild_value(), FALSE))
  }
  k <- sample.int(p, 1L)
  X <- if (!is.null(first) && chance(0.5)) {
    pick(list(first, move(first, unit_tangent(first, "stiefel"), pick(c(1e-300, 1e-9, 1e-7, 1e-3)), "stiefel"),
              far_point(first, "grassmann")))
  } else valid_point("stiefel", c(p, k))
  ctx$drawn[[name]] <- list(X = X)
  ctx$info[[name]] <- list(k = ncol(X))
  got(render_point(X, m, c("matrix", "matrix", "sample"))$value, points = TRUE)
}

TANGENT_LENGTHS <- c(0, 1e-300, 1e-200, 1e-16, 1e-9, 1e-7, 1e-3, 0.5, 1, 2, pi / 2,
                     pi, 4, 10, 100, 1e4, 1e8, 1e10, 1e12)

# Tangent vectors at the point `at` (a valid point of the case when `at` was
# not): r rows of lengths 0 and 1e-300 to 1e12, as an r x (p k) matrix, or
# one p x k matrix or vector.
GEN$tangent <- function(r, name, ctx, valid) {
  m <- ctx$m; d <- ctx$d
  X <- ctx$drawn[[r$at]]$X
  if (is.null(X)) X <- valid_point(m, d)
  len <- prod(d)
  if (!valid) {
    u <- stats::runif(1L)
    V <- matrix(stats::rnorm(len), 1L)
    if (u < 0.25 && m != "euclidean") return(bad(V + as.vector(X), FALSE))     # not tangent
    if (u < 0.40) return(bad(matrix(stats::rnorm(len + 1L), 1L), FALSE))
    if (u < 0.50) { V[1L] <- pick(c(NA, NaN, Inf, -Inf)); return(bad(V, FALSE)) }
    if (u < 0.60) return(bad(matrix(as.vector(unit_tangent(X, m)) * 1e200, 1L), FALSE))
    if (u < 0.70) return(bad(array(V, c(d, 1L)), FALSE))
    if (u < 0.80) return(bad(pick(list(as.character(V), list(V), as_sample_object(array(X, c(d, 1L)), m))), FALSE))
    if (u < 0.85) return(left_out(FALSE))
    return(bad(wild_value(), FALSE))
  }
  rows <- pick(c(1L, 1L, 1L, 2L, 3L, 5L, 0L))
  V <- matrix(0, rows, len)
  for (i in seq_len(rows)) V[i, ] <- as.vector(unit_tangent(X, m)) * pick(TANGENT_LENGTHS)
  if (!all(is.finite(V))) return(bad(V, FALSE))       # an extreme point: no valid draw
  ctx$info[[name]] <- list(rows = rows)
  if (rows == 1L && chance(0.5)) return(got(if (chance(0.6)) matrix(V, d[1L], d[2L]) else as.vector(V), points = TRUE))
  if (rows > 0L && chance(0.3)) rownames(V) <- paste0("v", seq_len(rows))
  got(V, points = TRUE)
}

# Tangent coordinates at `at`: r rows of the manifold's dimension m.
GEN$coords <- function(r, name, ctx, valid) {
  w <- coordinate_count(ctx$d, ctx$m)
  if (!valid) {
    u <- stats::runif(1L)
    C <- matrix(stats::rnorm(w + 1L), 1L)
    if (u < 0.3) return(bad(C, FALSE))
    if (u < 0.5) { C <- matrix(stats::rnorm(max(1L, w)), 1L); C[1L] <- pick(c(NA, NaN, Inf)); return(bad(C, FALSE)) }
    if (u < 0.6) return(bad(array(stats::rnorm(w * 2L), c(1L, w, 2L)), FALSE))
    if (u < 0.7) return(bad(as.character(stats::rnorm(w)), FALSE))
    if (u < 0.75) return(left_out(FALSE))
    return(bad(wild_value(), FALSE))
  }
  rows <- pick(c(1L, 1L, 2L, 3L, 5L, 0L))
  C <- matrix(0, rows, w)
  for (i in seq_len(rows)) {
    z <- stats::rnorm(w)
    s <- sqrt(sum(z^2))
    if (s > 0) C[i, ] <- z / s * pick(TANGENT_LENGTHS)
  }
  ctx$info[[name]] <- list(rows = rows)
  if (rows == 1L && chance(0.4)) return(got(as.vector(C), points = TRUE))
  got(C, points = TRUE)
}

GEN$times <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(NA_real_, c(0, NA), Inf, -Inf, numeric(0), "0.5",
                                   list(0.5), TRUE, NaN))))
  got(pick(list(0, 1, 0.5, c(0, 1), -1, 2, 1e-300, 1e-12, 1e6, c(1e-300, 1 - 1e-16),
                stats::runif(5L, -2, 3), 1:3, seq(0, 1, by = 0.25), 5e-324)))
}

# Weights of the n points of the sample: NULL, ones, random, a single
# weight, the largest and smallest doubles (rep(1e308, n) sums to Inf).
GEN$weights <- function(r, name, ctx, valid) {
  n <- ctx$n
  if (!valid) {
    return(bad(pick(list(rep(1, n + 1L), rep(1, max(0L, n - 1L)), c(NA, rep(1, max(0L, n - 1L))),
                         c(-1, rep(1, max(0L, n - 1L))), rep(0, n), c(Inf, rep(1, max(0L, n - 1L))),
                         as.character(rep(1, n)), as.list(rep(1, n)), rep(NaN, n),
                         rep(1, n + 5L)))))
  }
  if (chance(0.2)) return(got(NULL))
  if (n == 0L) return(got(numeric(0)))
  w <- switch(pick(c("ones", "random", "one", "huge", "tiny", "denormal", "whole", "zeros")),
    ones = rep(1, n), random = stats::runif(n), one = replace(numeric(n), sample.int(max(1L, n), 1L), 1)[seq_len(n)],
    huge = rep(1e308, n), tiny = rep(1e-300, n), denormal = rep(5e-324, n),
    whole = sample.int(5L, n, replace = TRUE),
    zeros = { w <- stats::runif(n); w[-1L] <- w[-1L] * (stats::runif(n - 1L) < 0.5); w })
  got(w)
}

# Labels of the n points: 1 to 3 classes, each with a point, as a factor
# (perhaps with an unused level), characters, whole numbers or TRUE/FALSE.
GEN$labels <- function(r, name, ctx, valid) {
  n <- ctx$n
  if (!valid) {
    g <- rep_len(c("a", "b"), n)
    return(bad(pick(list(rep_len(g, n + 1L), g[-1L], replace(g, 1L, NA), as.list(g), NULL,
                         data.frame(g = g), ctx$x, function(x) x, matrix(g, max(1L, n), 2L)))))
  }
  if (n == 0L) return(got(character(0)))
  K <- sample.int(min(3L, n), 1L)
  g <- sample(c(seq_len(K), sample.int(K, n - K, replace = TRUE)))
  ctx$info[[name]] <- list(classes = K)
  labs <- switch(pick(c("factor", "character", "integer", "double", "logical", "unused")),
    factor = factor(c("a", "b", "c")[g]), character = c("x", "y", "z")[g],
    integer = as.integer(g), double = as.double(g) * 10,
    logical = if (K <= 2L) g == 1L else factor(g),
    unused = factor(c("a", "b", "c")[g], levels = c("a", "b", "c", "never")))
  got(labs)
}

# The model of tangent_classifier(): MASS::lda (or left out, its default).
GEN$model <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list("lda", 1, NULL, list(), TRUE))))
  if (chance(0.5) || !requireNamespace("MASS", quietly = TRUE)) return(left_out())
  got(MASS::lda)
}

# The classifier of cross_validate(): one of the package's constructors.
GEN$classifier <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list("mdm", 1, NULL, list(), quote(mdm)))))
  got(pick(list(Varnex::mdm, Varnex::knn_classifier, Varnex::tangent_classifier)))
}

# The folds of cross_validate(): "loo" or 2 to n.
GEN$folds <- function(r, name, ctx, valid) {
  n <- ctx$n
  if (!valid || n < 2L) return(bad(pick(list(1, 0, "LOO", NA, 2.5, n + 1, c(2, 3), Inf))))
  if (chance(0.2)) return(left_out())
  got(pick(list("loo", 2, min(n, 3L), min(n, 5))))
}

# k of manifold_kmeans(): 1 to n.
GEN$clusters <- function(r, name, ctx, valid) {
  n <- ctx$n
  if (!valid || n == 0L) {
    return(bad(pick(list(0, n + 1, NA, 2.5, Inf, "2", c(1, 2), -1, 1e308, NULL))))
  }
  k <- sample.int(n, 1L)
  if (chance(0.5)) k <- min(k, 3L)
  got(if (chance(0.5)) as.double(k) else k)
}

# A count whose valid values the role lists (and, rarely, large ones); the
# wrong ones are relative to its lower bound.
GEN$count <- function(r, name, ctx, valid) {
  lower <- r$lower %||% 1
  if (!valid) {
    return(bad(pick(list(lower - 1, NA, 2.5, Inf, "3", c(2, 3), numeric(0), 2^31, -5,
                         NULL, TRUE, NaN))))
  }
  if (!is.null(r$large) && chance(0.05)) return(got(pick(r$large)))
  got(pick(r$valid))
}

GEN$draws <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(-1, NA, 2.5, Inf, "3", c(2, 3), numeric(0), 2^31, NULL))))
  n <- if (chance(0.04)) pick(c(1000, 1e4, 1e5)) else pick(c(0, 1, 1, 2, 3, 5, 10, 3L))
  ctx$info[[name]] <- list(value = n)
  got(n)
}

GEN$rank <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(0, NA, 1.5, "1", -1, c(1, 2), Inf))))
  got(pick(list(NULL, 1, 2, 3L, 10)))
}

GEN$steps <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(NA_real_, Inf, numeric(0), "1", matrix(1:4, 2), list(1)))))
  got(pick(list(0, c(-1, 1), 1, -3:3, 1e-300, c(-1e6, 1e6), stats::runif(3L, -3, 3), 2L)))
}

GEN$digits <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(0, 23, NA, 2.5, "3", c(3, 4)))))
  got(pick(list(1, 3, 7, 15, 22, 4L)))
}

GEN$tol <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(-1, NA, Inf, "1e-6", c(1e-6, 1), numeric(0), TRUE, -1e-300, NaN))))
  if (isTRUE(r$null) && chance(0.3)) return(got(NULL))
  got(if (isTRUE(r$iteration)) pick(list(1e-10, 1e-6, 1e-3, 0, 1e-15))
      else pick(list(1e-6, 1e-10, 1e-3, 0.5, 0, 1e-300)))
}

GEN$step <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(0, -1, 1.5, NA, Inf, "1", c(0.5, 0.5)))))
  got(pick(list(1, 0.5, 0.1, 1e-3, 1e-300)))
}

GEN$flag <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(c(list(NA, "TRUE", 1, c(TRUE, TRUE), logical(0), "yes"),
                                if (!isTRUE(r$null)) list(NULL)))))
  got(pick(c(list(TRUE, FALSE), if (isTRUE(r$null)) list(NULL))))
}

GEN$choice <- function(r, name, ctx, valid) {
  v <- r$values
  if (!valid) return(bad(pick(list("", NA_character_, "nonsense", toupper(v[1L]), 1, character(0),
                                   substr(v[1L], 1L, 3L)))))
  got(if (chance(0.15)) v else pick(v))
}

# The manifold's name: the case's; where the point (`unless`) was given as a
# sample, NULL or left out too; for runif_manifold() a compact manifold.
GEN$manifold <- function(r, name, ctx, valid) {
  compact <- c("sphere", "grassmann", "stiefel")
  if (!valid) {
    if (isTRUE(r$compact) && chance(0.3)) return(bad(pick(c("euclidean", "spd"))))
    if (!isTRUE(r$compact) && chance(0.3)) return(bad(pick(setdiff(MANIFOLDS, ctx$m)), FALSE))
    return(bad(bad_name(), if (isTRUE(r$compact)) NA else FALSE))
  }
  if (isTRUE(r$compact)) {
    m <- if (ctx$m %in% compact) ctx$m else pick(compact)
    ctx$info[[name]] <- list(name = m)
    return(got(m))
  }
  if (!is.null(r$unless)) {
    forms <- vapply(r$unless, function(nm) ctx$drawn[[nm]]$form %||% "", "")
    if (any(forms == "sample") && chance(0.6)) return(if (chance(0.5)) left_out() else got(NULL))
  }
  got(ctx$m)
}

GEN$project <- function(r, name, ctx, valid) GEN$flag(r, name, ctx, valid)

GEN$points_first <- function(r, name, ctx, valid) {
  need <- isTRUE(ctx$points_first)
  # the wrong value reads the points along the wrong dimension
  if (!valid) return(bad(pick(list(!need, NA, "yes", c(TRUE, FALSE))), FALSE))
  if (!need && chance(0.5)) return(left_out())
  got(need)
}

# The data of manifold_sample(): the case's points in any accepted form (an
# array, one read points first, a list of matrices, a row matrix or data frame
# on "sphere" and "euclidean", a vector for one point on "sphere", a sample),
# or rounded to three decimals (valid with project = TRUE).
GEN$data <- function(r, name, ctx, valid) {
  m <- ctx$m; d <- ctx$d
  arr <- ctx$arr
  n <- dim(arr)[3L]
  if (!valid) {
    if (chance(0.1)) return(left_out(FALSE))
    return(bad(if (chance(0.5)) damage_array(arr, m)$value else data_value(m, d), FALSE))
  }
  rows_ok <- m %in% c("sphere", "euclidean") && d[2L] == 1L
  forms <- c("array", "array", "first", if (n > 0L) "list", if (rows_ok) c("rows", "frame"),
             if (m == "sphere" && n == 1L) "vector", "sample", "rounded")
  form <- pick(forms)
  ctx$info[[name]] <- list(n = n)
  value <- switch(form,
    array = arr,
    first = { ctx$points_first <- TRUE; aperm(arr, c(3L, 1L, 2L)) },
    list = { pts <- lapply(seq_len(n), function(i) matrix(arr[, , i], d[1L], d[2L]))
             if (chance(0.3)) names(pts) <- paste0("q", seq_len(n)); pts },
    rows = t(matrix(arr, d[1L], n)),
    frame = as.data.frame(t(matrix(arr, d[1L], n))),
    vector = as.vector(arr),
    sample = ctx$x,
    rounded = round(arr, 3))
  got(value, points = form != "rounded")
}

# Indices of the points of x; `one` for [[.
GEN$index <- function(r, name, ctx, valid) {
  n <- ctx$n
  nm <- dimnames(ctx$arr)[[3L]]
  if (!valid || (isTRUE(r$one) && n == 0L)) {
    return(bad(pick(c(list(NA, n + 1, "zz", list(1), c(-1, 1), factor("zz"), 1e308, 1 + 2i),
                      if (isTRUE(r$one)) list(c(1, 2), integer(0), -1)))))
  }
  if (isTRUE(r$one)) {
    j <- sample.int(n, 1L)
    ctx$info[[name]] <- list(count = 1L)
    return(got(if (!is.null(nm) && chance(0.4)) nm[j] else if (chance(0.5)) as.double(j) else j))
  }
  i <- switch(pick(c("positive", "negative", "logical", "true", "names", "empty", "zero", "missing")),
    positive = if (n > 0L) sample.int(n, pick(seq_len(min(n, 4L)))) else integer(0),
    negative = if (n > 0L) -sample.int(n, pick(seq_len(n))) else integer(0),
    logical = stats::runif(n) < 0.5,
    true = TRUE,
    names = if (!is.null(nm)) sample(nm, min(n, 2L)) else seq_len(n),
    empty = integer(0), zero = 0,
    missing = { ctx$info[[name]] <- list(count = n); return(left_out()) })
  ctx$info[[name]] <- list(count = if (is.character(i)) length(i) else length(seq_len(n)[i]))
  got(i)
}

# The samples given to c(): one to three valid samples of the case's
# manifold and shape (the first a sample, so that c() dispatches), NULLs.
GEN$samples <- function(r, name, ctx, valid) {
  parts <- list(ctx$x)
  total <- ctx$n
  for (j in seq_len(pick(0:2))) {
    if (chance(0.2)) { parts[length(parts) + 1L] <- list(NULL); next }
    s <- valid_sample(ctx$m, ctx$d, pick(N_POOL))
    parts[[length(parts) + 1L]] <- s$x
    total <- total + dim(s$arr)[3L]
  }
  if (!valid) {
    parts[[length(parts) + 1L]] <- pick(list(bad_sample(ctx), array(0, c(ctx$d, 1L)), wild_value()))
    return(bad(parts, FALSE))
  }
  ctx$info[[name]] <- list(n = total)
  got(parts, points = TRUE)
}

# A fitted object of a class, made by the package from the case's sample (or,
# where that fails, from six concentrated points of the same shape); the
# wrong ones altered, emptied or of another class.
GEN$object <- function(r, name, ctx, valid) {
  cls <- r$class
  labels_of <- function(n) sample(rep_len(c("a", "b", "c")[seq_len(min(3L, n))], n))
  fit <- function(x) suppressWarnings(switch(cls,
    summary.manifold_sample = summary(x),
    tangent_pca = Varnex::tangent_pca(x, at = x[[1L]]),
    summary.tangent_pca = summary(Varnex::tangent_pca(x, at = x[[1L]])),
    mdm = {
      n <- length(x)
      labs <- sample(rep_len(c("a", "b", "c")[seq_len(min(3L, n))], n))
      if (chance(0.5)) Varnex::mdm(x, labs, "extrinsic") else Varnex::mdm(x, labs, max_iter = 5)
    },
    manifold_kmeans = Varnex::manifold_kmeans(x, min(2L, length(x)), iter_max = 5, max_iter = 5),
    manifold_knn = Varnex::manifold_knn(x, min(3L, length(x))),
    knn_classifier = Varnex::knn_classifier(x, labels_of(length(x)), k = min(3L, length(x))),
    tangent_classifier = Varnex::tangent_classifier(x, labels_of(length(x))),
    cross_validation = Varnex::cross_validate(x, labels_of(length(x)), Varnex::knn_classifier,
                                              folds = 2, k = 1),
    intrinsic_mean = Varnex::intrinsic_mean(x, max_iter = 5)))
  x <- ctx$x
  n <- ctx$n
  obj <- tryCatch(fit(x), error = function(e) NULL)
  if (is.null(obj)) {
    n <- 6L
    X <- spread_point(ctx$m, ctx$d)
    arr <- array(as.double(unlist(lapply(seq_len(n), function(i) move(X, unit_tangent(X, ctx$m), 0.1, ctx$m)))),
                 c(ctx$d, n))
    x <- as_sample_object(arr, ctx$m, check = TRUE)
    obj <- tryCatch(fit(x), error = function(e) NULL)
  }
  if (is.null(obj)) return(bad(structure(list(), class = cls), FALSE))
  ctx$objects[[name]] <- obj
  if (!valid) {
    return(bad(pick(list(damage_object(obj), structure(list(), class = cls),
                         structure(unclass(obj)[-1L], class = cls),
                         structure(wild_value(), class = cls))), FALSE))
  }
  ctx$info[[name]] <- list(
    n = n,
    r = if (cls == "tangent_pca") ncol(obj$x) else if (cls == "summary.tangent_pca") ncol(obj$importance),
    classes = if (cls %in% c("mdm", "knn_classifier", "tangent_classifier")) length(obj$classes))
  got(obj, points = TRUE)
}

# The scale matrix of rwishart_spd(): SPD, from the identity to entries of
# 1e300 and condition numbers of 1e16.
GEN$sigma <- function(r, name, ctx, valid) {
  p <- pick(1:4)
  X <- valid_point("spd", c(p, p))
  if (!valid) {
    return(bad(pick(list(
      { Y <- X; if (p > 1L) Y[1L, 2L] <- Y[1L, 2L] + 1; Y }, -X, replace(X, 1L, NA), as.vector(X),
      matrix(0, 0, 0), matrix("1", p, p), array(X, c(p, p, 1L)),
      as_sample_object(array(X, c(p, p, 1L)), "spd"), matrix(1, p, p + 1L), replace(X, 1L, Inf),
      diag(p) * 0))))
  }
  S <- switch(pick(c("plain", "plain", "huge", "tiny", "diag-huge", "illcond", "identity", "spread")),
    plain = X, huge = X * 1e300, tiny = X * 1e-300, "diag-huge" = diag(p) * 1e300,
    illcond = extreme_point("spd", c(p, p)), identity = diag(p),
    spread = spread_point("spd", c(p, p)))
  if (!all(is.finite(S))) S <- X
  ctx$info[[name]] <- list(p = p)
  got(S)
}

GEN$df <- function(r, name, ctx, valid) {
  p <- info(ctx, r[["of"]], "p")
  if (is.na(p)) p <- 2
  if (!valid) return(bad(pick(list(p - 0.5, 0, -1, NA, Inf, "3", c(3, 4), NULL))))
  got(pick(list(p, p + 0.5, p + 10, 1e6, 1e10, 1e300)))
}

GEN$mu <- function(r, name, ctx, valid) {
  p <- pick(2:5)
  if (!valid) {
    return(bad(pick(list(1, c(1, 0) * 1.1, c(NA, 1), c(0, 0), c("1", "0"),
                         as_sample_object(valid_array("sphere", c(p, 1L), 2L), "sphere"),
                         as_sample_object(valid_array("spd", c(2L, 2L), 1L), "spd"))), FALSE))
  }
  x <- if (chance(0.7)) valid_point("sphere", c(p, 1L)) else extreme_point("sphere", c(p, 1L))
  ctx$info[[name]] <- list(p = p)
  got(render_point(x, "sphere", c("vector", "matrix", "sample"))$value, points = TRUE)
}

GEN$kappa <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(-1, NA, Inf, "1", c(1, 2), NULL, numeric(0)))))
  got(pick(list(0, 1e-300, 0.1, 1, 5, 50, 1e5, 1e10, 1e300, .Machine$double.xmax)))
}

GEN$lat <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(91, c(0, NA), "a", matrix(0, 2, 2), list(0), Inf, -90.5))))
  n <- pick(0:6)
  lat <- stats::runif(n, -90, 90)
  if (n > 0L && chance(0.3)) lat[1L] <- pick(c(90, -90))
  if (n > 0L && chance(0.2)) names(lat) <- paste0("c", seq_len(n))
  ctx$info[[name]] <- list(n = n)
  got(lat)
}

GEN$lon <- function(r, name, ctx, valid) {
  n <- info(ctx, r[["of"]], "n")
  if (is.na(n)) n <- 1L
  if (!valid) return(bad(pick(list(numeric(n + 1L), replace(numeric(max(1L, n)), 1L, NA),
                                   replace(numeric(max(1L, n)), 1L, Inf), rep("a", n), matrix(0, n, 2)))))
  got(stats::runif(n, -180, 180) * pick(c(1, 1, 1e10, 1e300)))
}

GEN$names <- function(r, name, ctx, valid) {
  n <- info(ctx, r[["of"]], "n")
  if (is.na(n)) n <- 1L
  if (!valid) return(bad(pick(list(paste0("q", seq_len(n + 1L)), seq_len(n), as.list(paste0("q", seq_len(n)))))))
  if (chance(0.5)) return(got(NULL))
  got(paste0("q", seq_len(n)))
}

GEN$dim_p <- function(r, name, ctx, valid) {
  if (!valid) return(bad(pick(list(0, -1, NA, 2.5, "3", c(2, 3), Inf))))
  p <- if (chance(0.03)) 1000 else pick(c(1, 2, 3, 4, 5, 6, 3L))
  ctx$info[[name]] <- list(value = p)
  got(p)
}

GEN$dim_k <- function(r, name, ctx, valid) {
  p <- info(ctx, r[["of"]], "value")
  if (is.na(p)) p <- 3
  m <- info(ctx, "manifold", "name")
  if (!valid) return(bad(pick(list(p + 1, 0, NA, 2.5, "1", if (identical(m, "sphere")) 2 else -1))))
  if (identical(m, "sphere") || is.na(m)) {
    ctx$info[[name]] <- list(value = 1)
    return(if (chance(0.5)) left_out() else got(1))
  }
  k <- sample.int(min(p, 6), 1L)
  ctx$info[[name]] <- list(value = k)
  got(k)
}

# Further arguments (`...`), as a named list: none allowed (`[`), ignored,
# graphical parameters, or the options of intrinsic_mean() (step, tol,
# max_iter, perhaps abbreviated, and with `init` a start for every class).
GEN$dots <- function(r, name, ctx, valid) {
  to <- r$to
  if (to == "none") {
    if (!valid) return(bad(pick(list(list(drop = FALSE), list(j = 1)))))
    return(got(list()))
  }
  if (to == "ignored") return(got(if (chance(0.2)) list(foo = 1) else list()))
  if (to == "rep") {
    if (!valid) return(bad(pick(list(list(times = -1), list(times = "a"), list(each = NA),
                                     list(length.out = -2), list(times = 1:3 + 0.5)))))
    return(got(pick(list(list(), list(times = 2), list(each = 2), list(length.out = 3),
                         list(times = 0), list(2L)))))
  }
  if (to == "graphics") {
    # (no col: plot() of a sample has its own argument col, drawn as labels)
    if (!valid) return(bad(pick(list(list(cex = "big"), list(pch = list()), list(xlim = "a"),
                                     list(main = function(x) x)))))
    return(got(pick(list(list(), list(), list(main = "m"), list(cex = 1.2),
                         list(xlab = "a", ylab = "b"), list(las = 1)))))
  }
  # to intrinsic_mean()
  if (!valid) {
    return(bad(pick(list(list(foo = 1), list(step = 2), list(step = 1, step = 0.5),
                         list(tol = -1), list(max_iter = NA), list(init = "a"),
                         if (isTRUE(r$init)) list(init = valid_point(ctx$m, shape_for(ctx$m)))
                         else list(init = valid_point(ctx$m, ctx$d)))), FALSE))
  }
  out <- list()
  if (chance(0.5)) return(got(out))
  if (chance(0.5)) out[[pick(c("step", "st"))]] <- pick(list(1, 0.5, 0.1))
  if (chance(0.5)) out[[pick(c("tol", "to"))]] <- pick(list(1e-10, 1e-6, 0))
  if (chance(0.5)) out[[pick(c("max_iter", "max"))]] <- pick(list(1, 10, 100))
  points <- NA
  if (isTRUE(r$init) && chance(0.4)) {
    X <- case_point(ctx)
    out$init <- render_point(X, ctx$m, c("matrix", "sample"))$value
    points <- TRUE
  }
  got(out, points = points)
}

## ---- the R functions ------------------------------------------------------

# Exported functions and S3 methods of the installed package, sorted (in the
# C locale) so that the same package gives the same cases.
r_targets <- function() {
  ns <- asNamespace("Varnex")
  ex <- sort(getNamespaceExports("Varnex"), method = "radix")
  ex <- ex[vapply(ex, function(f) is.function(get(f, envir = ns)), NA)]
  out <- lapply(ex, function(f) list(call = f, fun = get(f, envir = ns),
                                     method_of = NULL, label = f))
  s3 <- getNamespaceInfo("Varnex", "S3methods")
  if (length(s3) && nrow(s3)) {
    s3 <- s3[order(s3[, 1L], s3[, 2L], method = "radix"), , drop = FALSE]
    for (i in seq_len(nrow(s3))) {
      fname <- if (!is.na(s3[i, 3L])) s3[i, 3L] else paste(s3[i, 1L], s3[i, 2L], sep = ".")
      fun <- get0(fname, envir = ns, inherits = FALSE)
      if (!is.function(fun)) next
      generic <- s3[i, 1L]
      # a group generic is called through one of its members; a generic of
      # another package (registered for when it is loaded) through `::`
      call <- if (generic %in% names(GROUP_CALLS)) GROUP_CALLS[[generic]] else generic
      pkg <- if (ncol(s3) >= 4L && !is.na(s3[i, 4L])) s3[i, 4L] else NULL
      out[[length(out) + 1L]] <- list(call = call, fun = fun,
                                      method_of = s3[i, 2L], package = pkg,
                                      label = paste0(generic, ".", s3[i, 2L]))
    }
  }
  out
}

# Roles whose arguments carry points (samples, points, tangent vectors,
# coordinates, data, fitted objects).
POINT_KINDS <- c("sample", "sample2", "newdata", "point", "point2", "frame", "tangent",
                 "coords", "data", "samples", "object", "mu")
# Roles that may be left out when the formal has a default.
OMITTABLE <- c("flag", "tol", "step", "count", "rank", "steps", "digits", "choice",
               "times", "weights", "project", "names", "sample2", "point", "draws")
# Roles of counts: a finite value >= 1000 makes the case "large".
COUNT_KINDS <- c("count", "draws", "clusters", "dim_p", "dim_k", "rank")
# Generics that are primitives: their arguments go by position.
PRIMITIVE_GENERICS <- c("[", "[[", "length", "c", "/", "round")
# The member of a group generic that calls its methods (round() dispatches
# before it counts its arguments).
GROUP_CALLS <- c(Ops = "/", Math = "round")

# Every argument name of the table: an error that begins with one the call did
# not pass names an argument the user never gave.
ARG_NAMES <- setdiff(unique(unlist(lapply(R_ARGS, function(e) names(e$args)))), "...")

# One argument: left out, a wild value in place of a wrong one, or the role's
# draw.
draw_arg <- function(r, nm, ctx, valid, required, wild, dispatch = FALSE) {
  carries <- if (r$kind %in% POINT_KINDS) FALSE else NA
  if (!valid && nm != "...") {
    # (`keep`: an argument that a primitive generic counts, or reads, before
    # it dispatches to the method, so that R's own error would come first)
    if (required && !dispatch && !isTRUE(r$keep) && chance(0.08)) return(left_out(FALSE))
    if (!isTRUE(r$keep) && chance(if (wild) 0.25 else 0.08)) return(bad(wild_value(), carries))
  }
  if (valid && !required && nm != "..." && r$kind %in% OMITTABLE && chance(0.3)) {
    return(left_out())
  }
  g <- GEN[[r$kind]](r, nm, ctx, valid)
  if (!isTRUE(g$valid) && isTRUE(g$points)) g$points <- FALSE
  g
}

# A case of an R function: the function (drawn by the weights of its entry),
# a sample, and every argument drawn by its role; all valid, one invalid, or
# several.
r_case <- function(case, targets, mode = NULL, target = NULL) {
  w <- vapply(targets, function(t) R_ARGS[[t$label]]$weight, 1)
  t <- targets[[sample.int(length(targets), 1L, prob = w)]]
  if (!is.null(target)) t <- Filter(function(x) x$label == target, targets)[[1L]]
  if (is.function(case$announce)) case$announce(t$label)
  e <- R_ARGS[[t$label]]
  fmls <- formals(t$fun)
  ctx <- new.env(parent = emptyenv())
  ctx$m <- case$manifold
  ctx$d <- case$shape
  ctx$n <- pick(N_POOL)
  s <- valid_sample(ctx$m, ctx$d, ctx$n)
  ctx$x <- s$x; ctx$arr <- s$arr; ctx$family <- s$family
  ctx$info <- list(); ctx$drawn <- list(); ctx$objects <- list()
  if (is.null(mode)) mode <- pick(c(rep("valid", 9L), rep("one", 8L), rep("wild", 3L)))
  nms <- names(e$args)
  required <- stats::setNames(vapply(nms, function(nm) {
    nm != "..." && identical(fmls[[nm]], quote(expr = ))
  }, NA), nms)
  badset <- switch(mode, valid = character(0), one = pick(nms), wild = {
    b <- nms[stats::runif(length(nms)) < 0.35]
    if (length(b)) b else pick(nms)
  })
  deps <- function(r) c(r[["of"]], r$at, r$unless, if (r$kind == "points_first") "data",
                        if (r$kind == "dim_k") "manifold")
  later <- vapply(e$args, function(r) length(deps(r)) > 0L, NA)
  # A method is reached only through an object of its class: the first
  # argument is always given, and a wrong value gets the class.
  dispatch <- if (!is.null(t$method_of) && nms[1L] != "...") nms[1L] else ""
  drawn <- list()
  for (nm in c(nms[!later], nms[later])) {
    drawn[[nm]] <- draw_arg(e$args[[nm]], nm, ctx, !nm %in% badset, required[[nm]],
                            mode == "wild", dispatch = nm == dispatch)
    if (nm == dispatch) {
      if (drawn[[nm]]$omit) drawn[[nm]] <- bad(bad_sample(ctx), FALSE)
      v <- drawn[[nm]]$value
      if (!inherits(v, t$method_of)) {
        drawn[[nm]]$value <- if (is.null(v)) structure(list(), class = t$method_of)
                             else structure(v, class = c(t$method_of, oldClass(v)))
      }
    }
  }
  drawn <- drawn[nms]
  valid <- vapply(drawn, function(g) isTRUE(g$valid), NA)
  points <- vapply(drawn, function(g) !isFALSE(g$points), NA)

  # The call: the leading formals (before `...`) up to the first one left
  # out may go by position (for a method at least the first, for a
  # primitive generic all); the others go by name in a random order, the
  # further arguments last.
  formal_order <- names(fmls)
  before_dots <- formal_order[seq_len(match("...", formal_order, nomatch = length(formal_order) + 1L) - 1L)]
  given <- vapply(before_dots, function(nm) !drawn[[nm]]$omit, NA)
  gap <- which(!given)
  limit <- if (length(gap)) gap[1L] - 1L else length(given)
  npos <- if (limit > 0L) sample.int(limit + 1L, 1L) - 1L else 0L
  if (!is.null(t$method_of)) npos <- max(npos, min(1L, limit))
  if (t$call %in% PRIMITIVE_GENERICS) npos <- limit
  pos <- before_dots[seq_len(npos)]
  vals <- list()
  for (nm in names(drawn)) if (nm != "..." && !drawn[[nm]]$omit) vals[nm] <- list(drawn[[nm]]$value)
  named <- setdiff(names(vals), pos)
  named <- named[sample.int(length(named))]
  args <- c(lapply(pos, as.name), stats::setNames(lapply(named, as.name), named))
  dots <- if ("..." %in% names(drawn) && !drawn[["..."]]$omit) drawn[["..."]]$value else list()
  dot_names <- names(dots)
  if (length(dots)) {
    vars <- paste0(".d", seq_along(dots))
    for (j in seq_along(dots)) vals[vars[j]] <- list(dots[[j]])
    dn <- if (is.null(dot_names)) character(length(dots)) else dot_names
    extra <- lapply(vars, as.name)
    names(extra) <- dn
    if (all(dn == "")) names(extra) <- NULL
    args <- c(args, extra)
  }
  fn <- if (is.null(t$method_of)) call("::", as.name("Varnex"), as.name(t$call))
        else if (!is.null(t$package)) call("::", as.name(t$package), as.name(t$call))
        else as.name(t$call)
  case$kind <- "r"
  case$target <- t$label
  case$mode <- if (mode == "valid") "valid" else paste("invalid:", paste(badset, collapse = ", "))
  case$args <- vals
  case$call <- as.call(c(list(fn), args))
  case$check <- NULL
  case$entry <- e
  case$ctx <- ctx
  # the values of the formals as given (the further arguments as a list),
  # for the checks of the result
  formal_vals <- vals[setdiff(names(vals), paste0(".d", seq_along(dots)))]
  case$given <- formal_vals
  case$given[["..."]] <- dots
  case$given_names <- c(names(formal_vals), dot_names)
  case$all_valid <- all(valid)
  case$points_ok <- all(points)
  ctx$points_ok <- case$points_ok
  case$point_args <- names(drawn)[vapply(names(drawn), function(nm) {
    e$args[[nm]]$kind %in% c("sample", "sample2", "newdata", "point", "point2", "data", "samples")
  }, NA)]
  large <- any(vapply(names(drawn), function(nm) {
    v <- drawn[[nm]]$value
    e$args[[nm]]$kind %in% COUNT_KINDS && !is.object(v) && is.numeric(v) &&
      length(v) == 1L && is.finite(v) && abs(v) >= 1000
  }, NA))
  if (large) case$tags <- c(case$tags, "large")
  bound_stiefel_r(case)
}

# In the R layer a slow Stiefel case is one whose samples or points include
# frames on "stiefel" that are not orthonormal: the samples among them are
# cut (through the package's own `[`) to one point each, or to two when a
# sample is the only point-bearing argument, so that at most one or two
# pairs are computed. (The sizes the case was drawn with then no longer
# hold, so its results are not checked for size.)
bound_stiefel_r <- function(case) {
  pts <- case$args[intersect(case$point_args, names(case$args))]
  if (case$ctx$m != "stiefel" && !any(vapply(pts, function(v) {
    inherits(v, "manifold_sample") &&
      identical(tryCatch(unclass(v)$manifold, error = function(e) NULL), "stiefel")
  }, NA))) return(case)
  if (!length(pts) || !slow_stiefel(pts)) return(case)
  keep <- if (length(pts) == 1L) 2L else 1L
  for (nm in intersect(names(pts), names(case$args))) {
    v <- case$args[[nm]]
    if (!inherits(v, "manifold_sample")) next
    n <- tryCatch(length(v), error = function(e) 0L)
    if (is.numeric(n) && length(n) == 1L && n > keep) {
      cut <- tryCatch(v[seq_len(keep)], error = function(e) NULL)
      if (!is.null(cut)) {
        case$args[[nm]] <- cut
        case$given[[nm]] <- cut
        case$all_valid <- FALSE
      }
    }
  }
  case$tags <- c(case$tags, "stiefel-slow")
  case
}

## ---- cases ----------------------------------------------------------------

case_seed <- function(seed, n) {
  as.integer(((seed %% 2147483647) * 1000003 + n) %% 2147483647)
}

# A scalar argument of a native routine that is a finite number >= 1000 may
# ask for large work (the R cases tag their counts themselves).
large_input <- function(values) {
  any(vapply(values, function(v) {
    (is.numeric(v) && !is.object(v) && length(v) <= 2L && is.null(dim(v)) &&
       any(is.finite(v) & abs(v) >= 1000))
  }, NA))
}

# Case n of seed `seed`: half native routines, half R functions. `announce`
# (the child's) is told the R function as soon as it is drawn, before its
# arguments are made (making a fitted object runs the package). `mode` and
# `target` force an R case of one function and mode (the self-test).
make_case <- function(targets, seed, n, announce = NULL, mode = NULL, target = NULL) suppressWarnings({
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(case_seed(seed, n))
  m <- pick(MANIFOLDS)
  case <- list(seed = seed, number = n, manifold = m, shape = shape_for(m),
               tags = character(0), announce = announce, mode = "")
  # Slow Stiefel cases are kept rare: most are drawn again.
  for (attempt in 1:10) {
    built <- if (is.null(target) && chance(0.5)) native_case(case)
             else r_case(case, targets, mode, target)
    if (!"stiefel-slow" %in% built$tags || chance(0.5)) break
  }
  if (built$kind == "native" && large_input(built$args)) built$tags <- c(built$tags, "large")
  built$env <- list2env(built$args, parent = globalenv())
  built
})

DEPARSE <- c("keepNA", "keepInteger", "niceNames", "showAttributes", "digits17")

one_line <- function(x) gsub("[\t\r\n]+", " ", paste(x, collapse = " "))

case_code <- function(case) {
  lines <- vapply(names(case$args), function(nm) {
    paste0(nm, " <- ", paste(deparse(case$args[[nm]], width.cutoff = 100L,
                                      control = DEPARSE), collapse = "\n"))
  }, "")
  c(lines, paste(deparse(case$call, width.cutoff = 200L), collapse = " "))
}

## ---- running one case -----------------------------------------------------

# Messages that belong to the internals, not to the R layer's sentences.
INTERNAL_TEXT <- c("Mat::", "Cube::", "Col::", "Row::", "submat", "arma::",
  "incompatible matrix dimensions", "logmat()", "expmat()", "sqrtmat()",
  "solve()", "svd", "eig_sym", "chol()", "qr()", "pinv()",
  "index out of bounds", "not yet implemented", "Qorvel::",
  "missing value where TRUE/FALSE needed", "non-conformable",
  "subscript out of bounds", "Expecting a single", "Not compatible with",
  "Error converting object", "non-numeric argument", "argument is of length zero",
  "$ operator is invalid", "is not subsettable", "cannot coerce",
  "incorrect number of", "dims [product", "invalid 'type'", "std::",
  "c++ exception", "requested size is too large", "ARMA_64BIT_WORD",
  "NA in probability vector", "NA/NaN/Inf in foreign function call",
  "too few positive probabilities", "infinite or missing values in 'x'",
  "Lapack routine", "system is computationally singular", "non-square matrix",
  "invalid argument to unary operator", "the condition has length > 1",
  "arguments imply differing number of rows", "number of items to replace",
  "replacement has", "NAs are not allowed in subscripted assignments",
  "negative length vectors", "vector size cannot be", "invalid 'times' argument",
  "must be an array of at least two dimensions", "evaluation nested too deeply",
  "promise already under evaluation", "could not find function", "unused argument",
  "non-finite value supplied", "NAs introduced by coercion", "invalid 'nrow'",
  "invalid 'ncol'", "data length", "'a' (", "'b' must be")

# The kinds of a bad R-layer error: "empty", "call", "internal" (its text is
# the internals'), "unpassed" (it begins by naming an argument that the call
# did not pass, `given` being the names it passed). A plot's error carries
# the graphics system's text after the package's own sentence.
bad_error_kinds <- function(cond, given = NULL) {
  msg <- conditionMessage(cond)
  kinds <- character(0)
  if (!nzchar(trimws(msg))) kinds <- "empty"
  if (!is.null(conditionCall(cond))) kinds <- c(kinds, "call")
  hit <- if (startsWith(msg, "the plot could not be drawn: ")) character(0)
         else INTERNAL_TEXT[vapply(INTERNAL_TEXT, grepl, NA, x = msg, fixed = TRUE)]
  if (length(hit)) kinds <- c(kinds, "internal")
  first <- regmatches(msg, regexec(paste0("^([A-Za-z_][A-Za-z0-9_.]*) (must|is|are|has|have|lies|",
                                          "lie|does|do|should|cannot|needs) "), msg))[[1L]]
  if (!is.null(given) && length(first) && first[2L] %in% ARG_NAMES && !first[2L] %in% given &&
      !startsWith(msg, paste(first[2L], "is missing"))) {
    kinds <- c(kinds, "unpassed")
    hit <- c(hit, paste0("names ", first[2L], ", which the call did not pass"))
  }
  list(kinds = kinds, hit = hit)
}

# Runs the call; what it prints is dropped when `quiet` (in the children,
# whose standard output carries the protocol). Warnings are kept.
execute <- function(case, quiet = TRUE) {
  cond <- NULL
  value <- NULL
  warns <- list()
  run <- function() withCallingHandlers(
    tryCatch(eval(case$call, case$env), error = function(e) { cond <<- e; NULL }),
    warning = function(w) {
      if (length(warns) < 20L) warns[[length(warns) + 1L]] <<- w
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage"))
  t0 <- proc.time()[["elapsed"]]
  if (quiet) utils::capture.output(value <- run()) else value <- run()
  list(value = value, cond = cond, warnings = warns,
       elapsed = proc.time()[["elapsed"]] - t0)
}

# The manifold_samples anywhere in a value (lists searched), with their paths.
samples_in <- function(v, path = "the result") {
  if (inherits(v, "manifold_sample")) return(list(list(s = v, path = path)))
  if (is.list(v) && !is.data.frame(v)) {
    nm <- names(v)
    out <- list()
    for (j in seq_along(v)) {
      sub <- if (!is.null(nm) && nzchar(nm[j])) paste0("$", nm[j]) else sprintf("[[%d]]", j)
      out <- c(out, samples_in(v[[j]], if (path == "the result") sub else paste0(path, sub)))
    }
    return(out)
  }
  list()
}

# The first point of the result off its manifold (see point_off()): every
# sample found in it and the point matrices its entry names on the sample's
# manifold m.
off_manifold_point <- function(value, extra, m) {
  for (s in samples_in(value)) {
    o <- unclass(s$s)
    arr <- o$data
    sm <- o$manifold
    if (!is.double(arr) || length(dim(arr)) != 3L || !is.character(sm) || length(sm) != 1L) next
    for (i in seq_len(dim(arr)[3L])) {
      why <- point_off(matrix(arr[, , i], dim(arr)[1L], dim(arr)[2L]), sm)
      if (!is.null(why)) return(sprintf("point %d of %s on %s %s", i, s$path, sm, why))
    }
  }
  for (nm in names(extra)) {
    X <- extra[[nm]]
    if (is.null(X)) next
    why <- point_off(X, m)
    if (!is.null(why)) return(sprintf("%s on %s %s", nm, m, why))
  }
  NULL
}

# TRUE when a value holds NaN or NA (a factor's NA too; text is not read).
has_na <- function(v) {
  if (inherits(v, "manifold_sample")) v <- unclass(v)
  if (is.list(v)) return(any(vapply(v, has_na, NA)))
  if (is.numeric(v) || is.complex(v) || is.logical(v) || is.factor(v)) return(anyNA(v))
  FALSE
}

# TRUE when every number in a value is finite and nothing is NA.
all_finite <- function(v) {
  if (inherits(v, "manifold_sample")) v <- unclass(v)
  if (is.list(v)) return(all(vapply(v, all_finite, NA)))
  if (is.numeric(v) || is.complex(v)) return(all(is.finite(v)))
  if (is.logical(v) || is.character(v) || is.factor(v)) return(!anyNA(v))
  TRUE
}

warning_text <- function(warns) {
  if (!length(warns)) return("")
  paste0(" (warned: ", one_line(conditionMessage(warns[[1L]])), ")")
}

# The verdict on one executed case: "ok", "error" (an allowed error),
# "wrong-size", "bad-error", "off-manifold" or "silent-nan", with a one-line
# detail.
judge <- function(case, out) {
  if (!is.null(out$cond)) {
    msg <- one_line(conditionMessage(out$cond))
    if (case$kind == "r") {
      b <- bad_error_kinds(out$cond, case$given_names)
      if (length(b$kinds)) {
        call <- if (!is.null(conditionCall(out$cond)))
          one_line(deparse(conditionCall(out$cond), nlines = 1L, width.cutoff = 60L)) else ""
        return(list(verdict = "bad-error", kinds = paste(b$kinds, collapse = "+"),
                    detail = paste0(msg, if (length(b$hit)) paste0(" [", paste(b$hit, collapse = ", "), "]"),
                                    if (nzchar(call)) paste0(" {call: ", call, "}"))))
      }
    }
    return(list(verdict = "error", kinds = "", detail = msg))
  }
  if (case$kind == "native") {
    p <- case$check(out$value)
    if (!is.null(p)) return(list(verdict = "wrong-size", kinds = "", detail = p))
    return(list(verdict = "ok", kinds = "", detail = ""))
  }
  r_verdict(case, out)
}

r_verdict <- function(case, out) {
  e <- case$entry
  ctx <- case$ctx
  a <- case$given
  v <- out$value
  verdict <- function(kind, detail) list(verdict = kind, kinds = "", detail = detail)
  if (case$all_valid && is.function(e$result)) {
    p <- tryCatch(e$result(v, a, ctx), error = function(err) {
      paste("the result could not be read:", conditionMessage(err))
    })
    if (!is.null(p)) return(verdict("wrong-size", p))
  }
  if (isTRUE(e$passes)) return(list(verdict = "ok", kinds = "", detail = ""))
  checked <- isTRUE(e$made) || ctx$points_ok ||
    (case$target == "manifold_sample" && isTRUE(a$project))
  if (checked) {
    extra <- if (is.function(e$points)) tryCatch(e$points(v, a, ctx), error = function(err) list()) else list()
    p <- off_manifold_point(v, extra, ctx$m)
    documented <- is.character(e$warned_off) && any(vapply(out$warnings, function(w) {
      is.null(conditionCall(w)) && grepl(e$warned_off, conditionMessage(w))
    }, NA))
    if (!is.null(p) && !documented) {
      return(verdict("off-manifold", paste0(p, warning_text(out$warnings))))
    }
  }
  own_warning <- any(vapply(out$warnings, function(w) is.null(conditionCall(w)), NA))
  if (!own_warning && has_na(v) && all_finite(case$args) &&
      !(is.function(e$nan_ok) && isTRUE(e$nan_ok(v, a, ctx)))) {
    return(verdict("silent-nan", paste0("the result holds NaN or NA: ", nan_where(v),
                                        warning_text(out$warnings))))
  }
  list(verdict = "ok", kinds = "", detail = "")
}

# Where a value holds NaN or NA, as a path ("$sdev", "the result").
nan_where <- function(v, path = "the result") {
  if (inherits(v, "manifold_sample")) return(if (has_na(v)) paste(path, "(a sample)") else NULL)
  if (is.list(v)) {
    nm <- names(v)
    for (j in seq_along(v)) {
      sub <- if (!is.null(nm) && nzchar(nm[j])) paste0("$", nm[j]) else sprintf("[[%d]]", j)
      w <- nan_where(v[[j]], if (path == "the result") sub else paste0(path, sub))
      if (!is.null(w)) return(w)
    }
    return(NULL)
  }
  if (has_na(v)) path else NULL
}

## ---- child: run a sequence of cases ----------------------------------------

# Fails (exit status 2) when the argument table does not describe the
# installed package's functions exactly; the parent also writes why to the
# findings file (which CI shows), in place of an older run's findings.
require_table <- function(targets, findings = NULL) {
  problems <- check_table(targets)
  if (!length(problems)) return(invisible(TRUE))
  text <- c(paste0("fuzz: ", problems),
            paste("fuzz: every exported function and S3 method needs an entry in R_ARGS",
                  "(tools/fuzz.R) that describes each of its arguments"))
  cat(text, sep = "\n")
  if (!is.null(findings)) writeLines(text, findings)
  quit(status = 2)
}

child_main <- function(opt) {
  load_varnex(opt$lib)
  grDevices::pdf(NULL)                 # plot methods draw on a null device
  proto <- stdout()
  targets <- r_targets()
  clean <- function(x) substr(gsub("[\t\r\n]+", " ", x), 1L, 400L)
  n <- as.integer(opt$start)
  step <- as.integer(opt$step)
  while (n <= opt$calls) {
    cat("S", n, "\n", file = proto); flush(proto)
    cat("@@fuzz-case", n, "\n", file = stderr())
    # while the arguments are made (fitted objects run the package), the
    # case is tagged "making-arguments": a hang or crash there says so
    announce <- function(target) {
      cat("T", n, "-,making-arguments", target, "\n", file = proto); flush(proto)
    }
    stage <- "make_case"
    res <- tryCatch({
      case <- make_case(targets, opt$seed, n, announce)
      cat("T", n, paste(c("-", case$tags), collapse = ","), case$target, "\n", file = proto)
      flush(proto)
      out <- execute(case)
      stage <- paste0("judge(", case$target, ")")
      v <- judge(case, out)
      c(sprintf("%.4f", out$elapsed), case$kind, case$target,
        paste(c("-", case$tags), collapse = ","), v$verdict, v$kinds, clean(v$detail))
    }, error = function(e) c("0", "harness", stage, "-", "harness-error", "",
                             clean(conditionMessage(e))))
    writeLines(paste(c("E", n, res), collapse = "\t"), proto); flush(proto)
    n <- n + step
  }
  writeLines("DONE", proto); flush(proto)
}

## ---- replay ---------------------------------------------------------------

replay_main <- function(opt) {
  load_varnex(opt$lib)
  targets <- r_targets()
  require_table(targets)
  case <- make_case(targets, opt$seed, opt$case)
  cat(sprintf("# case %d of seed %d: %s %s%s%s\n", opt$case, opt$seed, case$kind,
              case$target, if (length(case$tags)) paste0(" [", paste(case$tags, collapse = ", "), "]") else "",
              if (nzchar(case$mode)) paste0("; arguments ", case$mode) else ""))
  cat(case_code(case), sep = "\n")
  cat("# running it\n")
  out <- execute(case, quiet = FALSE)
  if (!is.null(out$cond)) {
    cat("# error: ", conditionMessage(out$cond), "\n", sep = "")
    cat("# call:  ", if (is.null(conditionCall(out$cond))) "NULL"
        else one_line(deparse(conditionCall(out$cond), nlines = 3L)), "\n", sep = "")
  } else {
    cat("# value:\n"); utils::str(out$value)
  }
  for (w in out$warnings) cat("# warning: ", one_line(conditionMessage(w)), "\n", sep = "")
  v <- judge(case, out)
  cat(sprintf("# %.3f s, verdict: %s%s\n", out$elapsed, v$verdict,
              if (nzchar(v$kinds)) paste0(" (", v$kinds, ")") else ""))
  if (!v$verdict %in% c("ok", "error")) cat("# ", v$detail, "\n", sep = "")
}

## ---- self-test ------------------------------------------------------------

# --self-test K: the argument table against the package, then K cases of
# every R function with all arguments valid, run here one after another:
# the harness must draw, run and judge them without failing itself, and the
# valid draws must be what their roles say (labels and weights of length N,
# tangent vectors tangent at their point). Prints, per function, how many
# calls returned, how many failed with an error (the commonest message) and
# how many were findings. Exit status 2 when the harness failed.
self_test_main <- function(opt) {
  load_varnex(opt$lib)
  grDevices::pdf(NULL)
  targets <- r_targets()
  require_table(targets)
  K <- as.integer(opt$self_test)
  failures <- 0L
  for (t in targets) {
    verdicts <- character(0)
    errors <- character(0)
    for (j in seq_len(K)) {
      res <- tryCatch({
        case <- make_case(targets, opt$seed, j, mode = "valid", target = t$label)
        why <- draws_problem(case)
        if (!is.null(why)) stop("a valid draw is not valid: ", why)
        out <- execute(case)
        v <- judge(case, out)
        if (v$verdict == "error") errors <- c(errors, normalise_message(v$detail))
        # the check of the result must refuse a value of the wrong kind
        if (v$verdict == "ok" && is.function(case$entry$result) &&
            is.null(case$entry$result(structure(list(), class = "fuzz_nothing"), case$given, case$ctx))) {
          stop("the result check accepts an empty list")
        }
        v$verdict
      }, error = function(e) {
        cat(sprintf("self-test: %s, case %d: %s\n", t$label, j, conditionMessage(e)))
        "harness-error"
      })
      verdicts <- c(verdicts, res)
    }
    failures <- failures + sum(verdicts == "harness-error")
    common <- if (length(errors)) names(sort(table(errors), decreasing = TRUE))[1L] else ""
    cat(sprintf("%-32s ok %3d  errors %3d  findings %3d%s\n", t$label, sum(verdicts == "ok"),
                sum(verdicts == "error"), sum(!verdicts %in% c("ok", "error", "harness-error")),
                if (nzchar(common)) paste0("  (", substr(common, 1L, 90L), ")") else ""))
  }
  if (failures) { cat("self-test:", failures, "harness failures\n"); quit(status = 2) }
  cat("self-test: the harness drew, ran and judged every case\n")
}

# What makes the valid draws of an R case not what their roles promise, or
# NULL: labels and weights of one per point, tangent vectors tangent at their
# point (to 1e-8 of their length), coordinates of the manifold's dimension.
draws_problem <- function(case) {
  if (case$kind != "r") return(NULL)
  ctx <- case$ctx
  e <- case$entry
  a <- case$given
  n <- ctx$n
  for (nm in names(a)) {
    r <- e$args[[nm]]
    if (is.null(r)) next
    v <- a[[nm]]
    if (r$kind == "labels" && length(v) != n) return(sprintf("labels of length %d for %d points", length(v), n))
    if (r$kind == "weights" && !is.null(v) && length(v) != n) return(sprintf("weights of length %d for %d points", length(v), n))
    if (r$kind == "tangent") {
      X <- ctx$drawn[[r$at]]$X
      if (is.null(X)) next
      V <- matrix(v, ncol = length(X))
      for (i in seq_len(nrow(V))) {
        W <- matrix(V[i, ], nrow(X))
        s <- sqrt(sum(W^2))
        off <- switch(ctx$m, euclidean = 0, sphere = , grassmann = max(abs(crossprod(X, W))),
                      spd = max(abs(W - t(W))), stiefel = max(abs(crossprod(X, W) + crossprod(W, X))))
        if (s > 0 && off > 1e-8 * s) return(sprintf("tangent vector %d is off the tangent space by %.2g", i, off / s))
      }
    }
    if (r$kind == "coords") {
      w <- coordinate_count(ctx$d, ctx$m)
      if (!is.null(dim(v)) && ncol(v) != w) return("coordinates of the wrong width")
    }
  }
  NULL
}

## ---- parent: workers, findings, summary -----------------------------------

# A child: Rscript running this file with --child, or, when the environment
# names a debugger in FUZZ_CHILD_DEBUGGER (tools/valgrind.sh does), R run
# under it with R's own -d option.
start_child <- function(opt, w, start, logfile) {
  child <- c("--child", "--seed", opt$seed,
             "--calls", format(opt$calls, scientific = FALSE), "--start", start,
             "--step", opt$workers, "--lib", opt$lib)
  script <- normalizePath(sys_script())
  debugger <- Sys.getenv("FUZZ_CHILD_DEBUGGER")
  run <- if (nzchar(debugger)) {
    c(file.path(R.home("bin"), "R"), "-d", debugger, "--no-echo", "--no-restore",
      paste0("--file=", script), "--args", child)
  } else c(file.path(R.home("bin"), "Rscript"), script, child)
  cmd <- if (opt$memory_mb > 0) {
    c("bash", "-c", 'ulimit -v "$1" && shift && exec "$@"', "bash",
      as.character(opt$memory_mb * 1024), run)
  } else run
  processx::process$new(cmd[1L], cmd[-1L], stdout = "|", stderr = logfile,
                        env = c("current", OMP_NUM_THREADS = opt$threads,
                                VARNEX_LIB = opt$lib),
                        cleanup = TRUE, cleanup_tree = TRUE)
}

sys_script <- function() {
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grepl("^--file=", a)])
  if (length(f)) f[1L] else "tools/fuzz.R"
}

replay_command <- function(opt, n) {
  sprintf("Rscript tools/fuzz.R --seed %d --case %d", as.integer(opt$seed), as.integer(n))
}

parent_main <- function(opt) {
  if (!requireNamespace("processx", quietly = TRUE)) {
    cat("fuzz: the R package processx is needed to run the child processes\n")
    quit(status = 2)
  }
  # the argument table must describe the package the children will load
  load_varnex(opt$lib)
  require_table(r_targets(), opt$findings)
  dir.create(opt$logdir, showWarnings = FALSE, recursive = TRUE)
  unlink(file.path(opt$logdir, "worker-*.log"))
  W <- as.integer(opt$workers)
  t_start <- Sys.time()
  deadline <- if (opt$seconds > 0) t_start + opt$seconds else Inf
  res <- list()                 # one row per finished case (E lines)
  findings <- list()
  add_finding <- function(kind, n, target, tags, detail, kinds = "") {
    findings[[length(findings) + 1L]] <<- list(kind = kind, case = n, target = target,
                                              tags = tags, kinds = kinds, detail = detail)
  }
  workers <- lapply(seq_len(W), function(w) {
    list(w = w, next_start = w, proc = NULL, current = NA, tags = "-", since = NA,
         incarnation = 0L, done = w > opt$calls)
  })
  launch <- function(wk) {
    wk$incarnation <- wk$incarnation + 1L
    wk$log <- file.path(opt$logdir, sprintf("worker-%02d-%03d.log", wk$w, wk$incarnation))
    wk$proc <- start_child(opt, wk$w, wk$next_start, wk$log)
    wk$current <- NA; wk$since <- NA; wk$tags <- "-"; wk$target <- ""
    wk
  }
  for (i in seq_len(W)) if (!workers[[i]]$done) workers[[i]] <- launch(workers[[i]])
  ended <- 0L; crashes <- 0L; hangs <- 0L; large_timeouts <- list()
  last_progress <- Sys.time()
  e_lines <- character(0)
  handle_lines <- function(i, lines) {
    for (ln in lines) {
      if (startsWith(ln, "S ")) {
        n <- as.numeric(strsplit(ln, " ")[[1L]][2L])
        workers[[i]]$current <<- n; workers[[i]]$since <<- Sys.time()
        workers[[i]]$tags <<- "-"; workers[[i]]$target <<- ""
      } else if (startsWith(ln, "T ")) {
        p <- strsplit(ln, " ")[[1L]]
        workers[[i]]$tags <<- p[3L]
        workers[[i]]$target <<- p[4L]
      } else if (startsWith(ln, "E\t")) {
        e_lines[length(e_lines) + 1L] <<- ln
        n <- as.numeric(strsplit(ln, "\t")[[1L]][2L])
        workers[[i]]$current <<- NA
        workers[[i]]$next_start <<- n + W
        ended <<- ended + 1L
      } else if (ln == "DONE") {
        workers[[i]]$done <<- TRUE
      }
    }
  }
  log_tail <- function(file, n) {
    x <- tryCatch(readLines(file, warn = FALSE), error = function(e) character(0))
    at <- which(x == paste0("@@fuzz-case ", n, " "))
    if (length(at)) x <- x[at[length(at)]:length(x)][-1L]
    x <- x[nzchar(trimws(x))]
    # The cause (R's "caught segfault" lines, a sanitizer's or the C++
    # runtime's first line), then the last lines.
    cause <- grep("caught|AddressSanitizer|cause '|terminate called|what\\(\\)|Segmentation|Aborted", x, value = TRUE)
    one_line(unique(c(utils::head(cause, 3L), utils::tail(x, 2L))))
  }
  repeat {
    alive <- Filter(function(wk) !is.null(wk$proc) && !wk$done, workers)
    if (!length(alive)) break
    if (Sys.time() > deadline) {
      for (i in seq_len(W)) if (!is.null(workers[[i]]$proc)) workers[[i]]$proc$kill_tree()
      break
    }
    processx::poll(lapply(alive, `[[`, "proc"), 200L)
    for (i in seq_len(W)) {
      wk <- workers[[i]]
      if (is.null(wk$proc) || wk$done) next
      handle_lines(i, wk$proc$read_output_lines())
      wk <- workers[[i]]
      if (!wk$proc$is_alive()) {
        handle_lines(i, wk$proc$read_all_output_lines())
        wk <- workers[[i]]
        if (wk$done) next
        status <- wk$proc$get_exit_status()
        if (!is.na(wk$current)) {
          crashes <- crashes + 1L
          add_finding("crash", wk$current, wk$target, wk$tags,
                      sprintf("child exited with status %s; its error console: %s",
                              status, log_tail(wk$log, wk$current)))
          wk$next_start <- wk$current + W
        } else if (wk$incarnation > 50L && ended == 0L) {
          cat("fuzz: the child processes do not start; see", wk$log, "\n")
          quit(status = 2)
        }
        workers[[i]] <- if (wk$next_start > opt$calls) { wk$done <- TRUE; wk } else launch(wk)
        next
      }
      if (!is.na(wk$current)) {
        large <- grepl("large", wk$tags)
        limit <- if (large) opt$large_seconds else opt$hang_seconds
        running <- as.numeric(difftime(Sys.time(), wk$since, units = "secs"))
        if (running > limit) {
          wk$proc$kill_tree()
          if (large) {
            large_timeouts[[length(large_timeouts) + 1L]] <- c(case = wk$current, tags = wk$tags)
          } else {
            hangs <- hangs + 1L
            add_finding("hang", wk$current, wk$target, wk$tags,
                        sprintf("still running after %.0f s; killed", running))
          }
          wk$next_start <- wk$current + W
          workers[[i]] <- if (wk$next_start > opt$calls) { wk$done <- TRUE; wk } else launch(wk)
        }
      }
    }
    if (as.numeric(difftime(Sys.time(), last_progress, units = "secs")) > 60) {
      last_progress <- Sys.time()
      cat(sprintf("fuzz: %d calls, %d crashes, %d hangs after %.0f s\n", ended + crashes + hangs,
                  crashes, hangs, as.numeric(difftime(Sys.time(), t_start, units = "secs"))))
    }
  }
  for (wk in workers) if (!is.null(wk$proc) && wk$proc$is_alive()) wk$proc$kill_tree()
  elapsed <- as.numeric(difftime(Sys.time(), t_start, units = "secs"))

  # Finished cases.
  tab <- if (length(e_lines)) {
    parts <- strsplit(e_lines, "\t", fixed = TRUE)
    parts <- lapply(parts, function(p) c(p, rep("", 9L - length(p)))[2:9])
    m <- do.call(rbind, parts)
    data.frame(case = as.numeric(m[, 1L]), elapsed = as.numeric(m[, 2L]), kind = m[, 3L],
               target = m[, 4L], tags = m[, 5L], verdict = m[, 6L], kinds = m[, 7L],
               detail = m[, 8L], stringsAsFactors = FALSE)
  } else data.frame(case = numeric(0), elapsed = numeric(0), kind = character(0),
                    target = character(0), tags = character(0), verdict = character(0),
                    kinds = character(0), detail = character(0))
  targets_of <- stats::setNames(tab$target, tab$case)
  for (j in which(tab$verdict %in% FINDING_VERDICTS)) {
    add_finding(tab$verdict[j], tab$case[j], tab$target[j], tab$tags[j], tab$detail[j], tab$kinds[j])
  }
  harness_errors <- tab[tab$verdict == "harness-error", , drop = FALSE]
  # Sanitizer reports, attributed to the case running when they were written.
  san <- sanitizer_reports(list.files(opt$logdir, "^worker-.*\\.log$", full.names = TRUE))
  for (j in seq_len(nrow(san))) {
    add_finding("sanitizer", san$case[j], unname(targets_of[as.character(san$case[j])]),
                "-", san$report[j])
  }
  calls <- ended + crashes + hangs
  # the calls per function: finished cases, and those that crashed or hung
  attempted <- c(tab$target, vapply(Filter(function(f) f$kind %in% c("crash", "hang"), findings),
                                    function(f) if (nzchar(f$target)) f$target else "?", ""))
  write_findings(opt, findings, calls, elapsed)
  print_summary(opt, tab, findings, calls, crashes, hangs, large_timeouts, harness_errors,
                elapsed, W, attempted)
  if (nrow(harness_errors)) quit(status = 2)
  quit(status = if (length(findings)) 1L else 0L)
}

# Reports of UBSan ("runtime error:"), AddressSanitizer and valgrind's
# memcheck (invalid reads, writes and frees, when it writes to the child's
# error console) in the children's logs, each attributed to the case whose
# marker precedes it and to the first frame of its stack in the package's
# own sources.
MEMORY_REPORT <- paste("runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer",
                       "Invalid (read|write) of size|Invalid free|Mismatched free", sep = "|")

sanitizer_reports <- function(files) {
  out <- data.frame(case = numeric(0), report = character(0), stringsAsFactors = FALSE)
  own_files <- basename(list.files("src", "\\.(cpp|h)$"))
  for (f in files) {
    x <- tryCatch(readLines(f, warn = FALSE), error = function(e) character(0))
    hit <- grep(MEMORY_REPORT, x)
    if (!length(hit)) next
    marks <- grep("^@@fuzz-case ", x)
    for (h in hit) {
      before <- marks[marks < h]
      n <- if (length(before)) as.numeric(sub("^@@fuzz-case ([0-9.e+]+).*", "\\1", x[before[length(before)]])) else NA
      # The stack that follows: its first frame in the package's own sources
      # names the place in Varnex that led there.
      frame <- "^\\s*#[0-9]+ |^==[0-9]+== +(at|by) "
      stack <- x[seq(h + 1L, min(length(x), h + 40L))]
      stack <- stack[seq_len(max(0L, match(FALSE, grepl(frame, stack), nomatch = length(stack) + 1L) - 1L))]
      place <- regmatches(stack, regexpr("[A-Za-z0-9_]+\\.(cpp|h):[0-9]+", stack))
      place <- place[sub(":[0-9]+$", "", place) %in% own_files |
                       grepl("/src/", stack[grepl("[A-Za-z0-9_]+\\.(cpp|h):[0-9]+", stack)])]
      where <- if (length(place)) paste0("from src/", place[1L]) else ""
      msg <- sub("^.*/(armadillo_bits|src|include)/", "\\1/", trimws(x[h]))
      msg <- sub("^==[0-9]+==", "", msg)
      out[nrow(out) + 1L, ] <- list(n, one_line(c(msg, where)))
    }
  }
  unique(out)
}

normalise_message <- function(x) {
  x <- gsub("[-+]?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", "#", x)
  substr(x, 1L, 160L)
}

write_findings <- function(opt, findings, calls, elapsed) {
  con <- file(opt$findings, "w")
  on.exit(close(con))
  cat(sprintf("# Varnex fuzz findings: seed %d, %d calls, %.0f s; library %s\n",
              as.integer(opt$seed), as.integer(calls), elapsed, opt$lib), file = con)
  cat("# Replay a case with the command given (VARNEX_LIB names the library; for a\n",
      "# sanitized build run it with the sanitizer environment of tools/sanitize.sh).\n",
      file = con, sep = "")
  if (!length(findings)) { cat("# no findings\n", file = con); return(invisible()) }
  f <- do.call(rbind, lapply(findings, function(x) as.data.frame(x, stringsAsFactors = FALSE)))
  f$group <- paste(f$kind, f$target, f$kinds, normalise_message(f$detail), sep = " | ")
  groups <- split(f, factor(f$group, levels = unique(f$group[order(f$kind, f$target)])))
  for (g in groups) {
    g <- g[order(g$case), , drop = FALSE]
    cat(sprintf("\n## %s%s in %s: %d case%s\n", g$kind[1L],
                if (nzchar(g$kinds[1L])) paste0(" (", g$kinds[1L], ")") else "",
                if (nzchar(g$target[1L])) g$target[1L] else "?", nrow(g),
                if (nrow(g) == 1L) "" else "s"), file = con)
    cat("   ", g$detail[1L], "\n", file = con)
    show <- utils::head(seq_len(nrow(g)), 10L)
    for (j in show) {
      cat(sprintf("   case %d%s: VARNEX_LIB=%s %s\n", as.integer(g$case[j]),
                  if (g$tags[j] != "-") paste0(" [", sub("^-,", "", g$tags[j]), "]") else "",
                  opt$lib, replay_command(opt, g$case[j])), file = con)
    }
    if (nrow(g) > length(show)) {
      cat(sprintf("   ... and %d more: cases %s\n", nrow(g) - length(show),
                  paste(utils::head(as.integer(g$case[-show]), 40L), collapse = " ")), file = con)
    }
  }
}

# Kinds of finding in the children's verdicts.
FINDING_VERDICTS <- c("wrong-size", "bad-error", "off-manifold", "silent-nan")

print_summary <- function(opt, tab, findings, calls, crashes, hangs, large_timeouts,
                          harness_errors, elapsed, W, attempted) {
  kinds_of <- vapply(findings, `[[`, "", "kind")
  bad <- tab[tab$verdict == "bad-error", , drop = FALSE]
  per_kind <- table(unlist(strsplit(bad$kinds, "+", fixed = TRUE)))
  cat(sprintf("\nfuzz: seed %d, %d calls in %.0f s (%d workers, %s OpenMP threads each)\n",
              as.integer(opt$seed), as.integer(calls), elapsed, W, opt$threads))
  cat(sprintf("  native calls %d, R-layer calls %d; allowed errors %d\n",
              sum(tab$kind == "native"), sum(tab$kind == "r"), sum(tab$verdict == "error")))
  cat(sprintf("  crashes            %d\n", crashes))
  cat(sprintf("  hangs              %d\n", hangs))
  cat(sprintf("  wrong sizes        %d\n", sum(kinds_of == "wrong-size")))
  cat(sprintf("  off the manifold   %d\n", sum(kinds_of == "off-manifold")))
  cat(sprintf("  silent NaN         %d\n", sum(kinds_of == "silent-nan")))
  cat(sprintf("  bad R errors       %d%s\n", nrow(bad),
              if (length(per_kind)) paste0(" (", paste(names(per_kind), per_kind, sep = ": ", collapse = ", "), ")") else ""))
  cat(sprintf("  sanitizer reports  %d (UBSan, ASan or valgrind, distinct per case)\n", sum(kinds_of == "sanitizer")))
  if (nrow(harness_errors)) {
    cat(sprintf("  HARNESS ERRORS     %d (first: case %d: %s)\n", nrow(harness_errors),
                as.integer(harness_errors$case[1L]), harness_errors$detail[1L]))
  }
  if (length(large_timeouts)) {
    cat(sprintf("  large cases stopped after %g s (not hangs): %s\n", opt$large_seconds,
                paste(vapply(large_timeouts, `[[`, "", "case"), collapse = " ")))
  }
  # calls, allowed errors, findings and seconds per function
  if (length(attempted)) {
    fns <- sort(unique(attempted), method = "radix")
    native <- fns %in% names(NATIVE)
    fns <- c(fns[native], fns[!native])
    found <- vapply(findings, `[[`, "", "target")
    cat("calls per function (native routines, then R functions):\n")
    cat(sprintf("  %-32s %8s %8s %8s %9s\n", "function", "calls", "errors", "findings", "seconds"))
    for (f in fns) {
      cat(sprintf("  %-32s %8d %8d %8d %9.1f\n", f, sum(attempted == f),
                  sum(tab$target == f & tab$verdict == "error"), sum(found == f, na.rm = TRUE),
                  sum(tab$elapsed[tab$target == f])))
    }
  }
  if (length(findings)) {
    cat("findings by kind and function:\n")
    key <- vapply(findings, function(f) {
      paste0(f$kind, if (nzchar(f$kinds)) paste0(" (", f$kinds, ")"), "\t",
             if (is.na(f$target) || !nzchar(f$target)) "?" else f$target)
    }, "")
    by <- sort(table(key), decreasing = TRUE)
    for (nm in names(by)) {
      p <- strsplit(nm, "\t", fixed = TRUE)[[1L]]
      cat(sprintf("  %-28s %-32s %6d\n", p[1L], p[2L], by[[nm]]))
    }
  }
  slow <- grepl("stiefel-slow", tab$tags)
  if (any(slow)) {
    st <- tab[slow, , drop = FALSE]
    cat(sprintf(paste0("Stiefel logarithm on frames that are not orthonormal (not hangs ",
                       "within %g s): %d cases, %d over 1 s, median %.3f s\n"),
                opt$hang_seconds, nrow(st), sum(st$elapsed > 1), stats::median(st$elapsed)))
    top <- utils::head(st[order(-st$elapsed), , drop = FALSE], 5L)
    for (j in seq_len(nrow(top))) {
      cat(sprintf("  %7.3f s  case %d  %s\n", top$elapsed[j], as.integer(top$case[j]), top$target[j]))
    }
  }
  other <- tab[!slow, , drop = FALSE]
  if (nrow(other)) {
    top <- utils::head(other[order(-other$elapsed), , drop = FALSE], 5L)
    cat("slowest other cases:\n")
    for (j in seq_len(nrow(top))) {
      cat(sprintf("  %7.3f s  case %d  %s %s\n", top$elapsed[j], as.integer(top$case[j]),
                  top$target[j], if (top$tags[j] != "-") sub("^-,", "", top$tags[j]) else ""))
    }
  }
  cat(sprintf("findings: %d%s\n", length(findings),
              if (length(findings)) paste0(", written to ", opt$findings, " with a replay command each") else ""))
}

## ---- main -----------------------------------------------------------------

main <- function() {
  opt <- parse_options(commandArgs(TRUE))
  if (opt$child) return(child_main(opt))
  if (!is.na(opt$case)) return(replay_main(opt))
  if (opt$self_test > 0) return(self_test_main(opt))
  parent_main(opt)
}

# Run as a script (Rscript tools/fuzz.R); source() or sys.source() only
# defines the functions (the tests of the harness do that).
if (sys.nframe() == 0L) main()
