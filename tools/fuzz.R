# Seeded fuzzing of Varnex: the eleven native routines and every R function
# the package exports (or registers as an S3 method), called with good and
# bad arguments in child R processes.
#
#   Rscript tools/fuzz.R [--seed S] [--calls N] [--seconds T] [--workers W]
#   Rscript tools/fuzz.R --seed S --case C      # replay one case here
#
# Case C of seed S is a pure function of (S, C) and of the installed package's
# exports, so it can be replayed alone. The parent runs the cases in W child R
# processes (processx), each child running every W-th case and announcing
# each case on a protocol pipe before running it. A finding is
#   crash       the child died inside the case (it is restarted after it);
#   hang        a small case ran longer than --hang-seconds (default 10): the
#               child is killed and restarted after it;
#   wrong-size  a native routine returned a result of the wrong dimensions;
#   bad-error   an R-layer error that is empty, carries a call, or speaks of
#               the internals (Armadillo, Rcpp, R's own low-level messages);
#   sanitizer   an UBSan "runtime error:", AddressSanitizer or valgrind
#               memcheck report on the child's error console while the case
#               ran (sanitized builds, children under valgrind).
# A case is "large" when a scalar argument is a finite number >= 1000 (a
# count, an iteration limit): its legitimate work may be large, so it gets
# --large-seconds (default 60) and a timeout is noted, not counted as a hang.
# The Stiefel logarithm on frames that are not orthonormal runs its full pass
# limit (seconds per pair): such cases are kept to one or two pairs, tagged
# "stiefel-slow", and their times are reported on their own.
#
# Options may also come from the environment: FUZZ_SEED, FUZZ_CALLS,
# FUZZ_SECONDS, FUZZ_WORKERS, FUZZ_THREADS (OpenMP threads per child, default
# 2), FUZZ_MEMORY_MB (address-space limit per child, default 4000; 0 = none),
# FUZZ_HANG_SECONDS, FUZZ_LARGE_SECONDS, FUZZ_FINDINGS (default
# fuzz-findings.txt), FUZZ_LOGDIR (default .fuzz), FUZZ_CHILD_DEBUGGER (run
# the children as R -d "<debugger>"), VARNEX_LIB (the library holding Varnex,
# default .lib).
# The exit status is 0 without findings, 1 with findings, 2 when the harness
# itself failed.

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
    hang_seconds = env_or("FUZZ_HANG_SECONDS", "10"),
    large_seconds = env_or("FUZZ_LARGE_SECONDS", "60"),
    findings = env_or("FUZZ_FINDINGS", "fuzz-findings.txt"),
    logdir = env_or("FUZZ_LOGDIR", ".fuzz"),
    lib = env_or("VARNEX_LIB", if (dir.exists(".lib")) ".lib" else ""),
    case = NA, child = FALSE, start = "1", step = "1")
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
              "hang_seconds", "large_seconds", "case", "start", "step")) {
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

## ---- roles of R-function arguments ----------------------------------------
# The R part of the fuzzer knows nothing of the API beyond the exports and
# their formals: each formal gets a role from its name and default, and a
# role draws from its own pool of good and bad values (sometimes from the
# pool of wrong kinds instead).

arg_role <- function(name, default) {
  n <- tolower(name)
  if (n %in% c("x", "y", "sample", "samples", "object", "obj", "x1", "x2",
               "sample1", "sample2", "s", "newdata", "z", "train", "test"))
    return("sample")
  if (n == "data") return("data")
  if (grepl("^(point|at|p0|base|ref|reference|mu|mean|center|centre|from|to|origin|start|init|x0|y0|pole|loc|location)$", n))
    return("point")
  if (grepl("manifold|geometry|space|^type$|metric", n)) return("manifold")
  if (n %in% c("i", "j", "index", "idx", "which", "drop_index")) return("index")
  if (grepl("^(lat|lon|long|latitude|longitude|theta|phi|angle|angles)$", n))
    return("vector")
  if (grepl("^(v|vec|vector|tangent|coords|coordinates|delta|u|w|direction|tv|scores|labels|cluster|groups|y_labels)$", n))
    return("tangent")
  if (is.logical(default) && length(default) == 1L) return("flag")
  if (is.character(default) || (is.call(default) && identical(default[[1L]], as.name("c")) &&
                                all(vapply(as.list(default)[-1L], is.character, NA))))
    return("choice")
  if (grepl("^(n|k|m|size|df|nu|maxit|max_iter|iter|iterations|ncomp|npc|centers|nstart|dim|p|q|r|nrep|nsim|times|steps|max_passes|n_iter)$", n))
    return("count")
  if (is.numeric(default)) return("number")
  "any"
}

role_value <- function(role, case, default) {
  if (chance(0.15)) return(wild_value())
  m <- case$manifold
  d <- case$shape
  switch(role,
    sample = sample_value(m, d),
    data = data_value(m, d),
    point = point_value(m, d),
    manifold = a_name(m),
    index = pick(list(1, 2, -1, 0, c(1, 2), 1:3, TRUE, c(TRUE, FALSE), "p1",
                      NA, 100, -100, 1.5, integer(0), list(1), 2^31, -(1:2),
                      c(1, -1), NA_integer_, c(NA, 1), "zz", 1e308)),
    vector = pick(list(stats::runif(pick(1:4), -90, 90), c(0, 90), -91, 181,
                       NA, NaN, Inf, numeric(0), "a", c(45, NA), 1e308,
                       matrix(1:4, 2))),
    tangent = pick(list(matrix(stats::rnorm(prod(d)), d[1L], d[2L]),
                        matrix(0, d[1L], d[2L]), stats::rnorm(prod(d)),
                        matrix(NA_real_, d[1L], d[2L]),
                        matrix(1e200, d[1L], d[2L]),
                        matrix(stats::rnorm(prod(d) + 2L), d[1L] + 1L),
                        sample.int(3L, pick(1:6), replace = TRUE),
                        array(stats::rnorm(prod(d) * 2L), c(d, 2L)),
                        matrix(stats::rnorm(prod(d) * 3L), 3L, prod(d)))),
    flag = pick(list(TRUE, FALSE, TRUE, FALSE, NA, "TRUE", 1, c(TRUE, TRUE),
                     NULL, logical(0))),
    choice = {
      opts <- tryCatch(as.character(eval(default, baseenv())),
                       error = function(e) character(0))
      if (length(opts) && chance(0.6)) pick(as.list(opts))
      else pick(list("", NA_character_, "nonsense", opts[1:2], 1, character(0)))
    },
    count = pick(list(1, 2, 3, 5, 2L, 10, 0, -1, 2.5, NA, Inf, NaN, 1e308,
                      .Machine$integer.max, "3", c(2, 3), numeric(0), 1e4)),
    number = pick(list(1e-6, 0, 1, 0.5, 2, 10, -1, NA, NaN, Inf, -Inf, 1e308,
                       5e-324, "1", c(1, 2), numeric(0), 1L, TRUE, 1e-12)),
    wild_value())
}

sample_value <- function(m, d) {
  n <- draw_count()
  r <- stats::runif(1L)
  if (r < 0.50) return(as_sample_object(valid_array(m, d, n), m, check = TRUE))
  if (r < 0.62) {
    m2 <- pick(MANIFOLDS)
    return(as_sample_object(valid_array(m2, shape_for(m2), n), m2, check = TRUE))
  }
  if (r < 0.79) {
    dmg <- damage_array(valid_array(m, d, n), m)
    return(as_sample_object(dmg$value, m, check = FALSE))
  }
  if (r < 0.82) {
    e <- corpus_entry(m)
    return(as_sample_object(e[[2L]], e[[1L]], check = FALSE))
  }
  if (r < 0.92) {
    obj <- as_sample_object(valid_array(m, d, n), m, check = TRUE)
    return(damage_object(obj))
  }
  data_value(m, d)
}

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

## ---- the R functions ------------------------------------------------------

# Exported functions and S3 methods of the installed package, sorted so that
# the same package gives the same cases.
r_targets <- function() {
  ns <- asNamespace("Varnex")
  ex <- sort(getNamespaceExports("Varnex"))
  ex <- ex[vapply(ex, function(f) is.function(get(f, envir = ns)), NA)]
  out <- lapply(ex, function(f) list(call = f, fun = get(f, envir = ns),
                                     method_of = NULL, label = f))
  s3 <- getNamespaceInfo("Varnex", "S3methods")
  if (length(s3) && nrow(s3)) {
    s3 <- s3[order(s3[, 1L], s3[, 2L]), , drop = FALSE]
    for (i in seq_len(nrow(s3))) {
      fname <- if (!is.na(s3[i, 3L])) s3[i, 3L] else paste(s3[i, 1L], s3[i, 2L], sep = ".")
      fun <- get0(fname, envir = ns, inherits = FALSE)
      if (!is.function(fun)) next
      out[[length(out) + 1L]] <- list(call = s3[i, 1L], fun = fun,
                                      method_of = s3[i, 2L],
                                      label = paste0(s3[i, 1L], ".", s3[i, 2L]))
    }
  }
  out
}

r_case <- function(case, targets) {
  t <- pick(targets)
  f <- formals(t$fun)
  f <- f[names(f) != "..."]
  vals <- list()
  given <- logical(0)
  for (i in seq_along(f)) {
    nm <- names(f)[i]
    has_default <- !identical(f[[i]], quote(expr = ))
    if (has_default && chance(0.4)) { given[nm] <- FALSE; next }
    def <- if (has_default) f[[i]] else NULL
    role <- if (i == 1L && !is.null(t$method_of)) "sample" else arg_role(nm, def)
    v <- role_value(role, case, def)
    # A method is reached only through an object of its class: draw one
    # (good or damaged), or give the drawn value the class.
    if (i == 1L && !is.null(t$method_of) && !inherits(v, t$method_of)) {
      for (try in 1:20) {
        v <- sample_value(case$manifold, case$shape)
        if (inherits(v, t$method_of)) break
      }
      if (!inherits(v, t$method_of)) {
        v <- if (is.null(v)) structure(list(), class = t$method_of)
             else structure(v, class = c(t$method_of, oldClass(v)))
      }
    }
    vals[nm] <- list(v)
    given[nm] <- TRUE
  }
  # The leading arguments, up to the first one left out, may go by position;
  # the others go by name, in a random order.
  first_gap <- which(!given)
  limit <- if (length(first_gap)) first_gap[1L] - 1L else length(given)
  npos <- if (limit > 0L) sample.int(limit + 1L, 1L) - 1L else 0L
  if (!is.null(t$method_of)) npos <- max(npos, 1L)   # dispatch on the first
  nms <- names(vals)
  pos <- nms[seq_len(min(npos, length(nms)))]
  named <- setdiff(nms, pos)
  named <- named[sample.int(length(named))]
  args <- c(lapply(pos, as.name), stats::setNames(lapply(named, as.name), named))
  fn <- if (is.null(t$method_of)) call("::", as.name("Varnex"), as.name(t$call))
        else as.name(t$call)
  case$kind <- "r"
  case$target <- t$label
  case$args <- vals
  case$call <- as.call(c(list(fn), args))
  case$check <- NULL
  bound_stiefel_r(case)
}

# In the R layer a slow Stiefel case is one that mixes frames that are not
# orthonormal with anything on "stiefel": the samples among its arguments are
# cut (through the package's own `[`) to one point each, or to two when a
# sample is the only array-like argument, so that at most one or two pairs
# are computed.
bound_stiefel_r <- function(case) {
  on_stiefel <- any(vapply(case$args, function(v) {
    identical(v, "stiefel") || (inherits(v, "manifold_sample") &&
      identical(tryCatch(unclass(v)$manifold, error = function(e) NULL), "stiefel"))
  }, NA))
  if (!on_stiefel || !slow_stiefel(case$args)) return(case)
  arrays <- vapply(case$args, function(v) inherits(v, "manifold_sample") || !is.null(dim(v)), NA)
  keep <- if (sum(arrays) == 1L) 2L else 1L
  for (nm in names(case$args)) {
    v <- case$args[[nm]]
    if (!inherits(v, "manifold_sample")) next
    n <- tryCatch(length(v), error = function(e) 0L)
    if (is.numeric(n) && length(n) == 1L && n > keep) {
      cut <- tryCatch(v[seq_len(keep)], error = function(e) NULL)
      if (!is.null(cut)) case$args[[nm]] <- cut
    }
  }
  case$tags <- c(case$tags, "stiefel-slow")
  case
}

## ---- cases ----------------------------------------------------------------

case_seed <- function(seed, n) {
  as.integer(((seed %% 2147483647) * 1000003 + n) %% 2147483647)
}

# A scalar argument that is a finite number >= 1000 may ask for large work.
large_input <- function(values) {
  any(vapply(values, function(v) {
    (is.numeric(v) && !is.object(v) && length(v) <= 2L && is.null(dim(v)) &&
       any(is.finite(v) & abs(v) >= 1000))
  }, NA))
}

make_case <- function(targets, seed, n) suppressWarnings({
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(case_seed(seed, n))
  m <- pick(MANIFOLDS)
  case <- list(seed = seed, number = n, manifold = m, shape = shape_for(m),
               tags = character(0))
  # Slow Stiefel cases are kept rare: most are drawn again.
  for (attempt in 1:10) {
    built <- if (chance(0.5)) native_case(case) else r_case(case, targets)
    if (!"stiefel-slow" %in% built$tags || chance(0.5)) break
  }
  if (large_input(built$args)) built$tags <- c(built$tags, "large")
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
  "c++ exception", "requested size is too large", "ARMA_64BIT_WORD")

bad_error_kinds <- function(cond) {
  msg <- conditionMessage(cond)
  kinds <- character(0)
  if (!nzchar(trimws(msg))) kinds <- "empty"
  if (!is.null(conditionCall(cond))) kinds <- c(kinds, "call")
  hit <- INTERNAL_TEXT[vapply(INTERNAL_TEXT, grepl, NA, x = msg, fixed = TRUE)]
  if (length(hit)) kinds <- c(kinds, "internal")
  list(kinds = kinds, hit = hit)
}

# Runs the call; what it prints is dropped when `quiet` (in the children,
# whose standard output carries the protocol).
execute <- function(case, quiet = TRUE) {
  cond <- NULL
  value <- NULL
  run <- function() withCallingHandlers(
    tryCatch(eval(case$call, case$env), error = function(e) { cond <<- e; NULL }),
    warning = function(w) invokeRestart("muffleWarning"),
    message = function(m) invokeRestart("muffleMessage"))
  t0 <- proc.time()[["elapsed"]]
  if (quiet) utils::capture.output(value <- run()) else value <- run()
  list(value = value, cond = cond, elapsed = proc.time()[["elapsed"]] - t0)
}

# The verdict on one executed case: "ok", "error" (an allowed error),
# "wrong-size" or "bad-error", with a one-line detail.
judge <- function(case, out) {
  if (!is.null(out$cond)) {
    msg <- one_line(conditionMessage(out$cond))
    if (case$kind == "r") {
      b <- bad_error_kinds(out$cond)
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
  if (is.function(case$check)) {
    p <- case$check(out$value)
    if (!is.null(p)) return(list(verdict = "wrong-size", kinds = "", detail = p))
  }
  list(verdict = "ok", kinds = "", detail = "")
}

## ---- child: run a sequence of cases ----------------------------------------

child_main <- function(opt) {
  load_varnex(opt$lib)
  proto <- stdout()
  targets <- r_targets()
  clean <- function(x) substr(gsub("[\t\r\n]+", " ", x), 1L, 400L)
  n <- as.integer(opt$start)
  step <- as.integer(opt$step)
  while (n <= opt$calls) {
    cat("S", n, "\n", file = proto); flush(proto)
    cat("@@fuzz-case", n, "\n", file = stderr())
    res <- tryCatch({
      case <- make_case(targets, opt$seed, n)
      cat("T", n, paste(c("-", case$tags), collapse = ","), case$target, "\n", file = proto)
      flush(proto)
      out <- execute(case)
      v <- judge(case, out)
      c(sprintf("%.4f", out$elapsed), case$kind, case$target,
        paste(c("-", case$tags), collapse = ","), v$verdict, v$kinds, clean(v$detail))
    }, error = function(e) c("0", "harness", "make_case", "-", "harness-error", "",
                             clean(conditionMessage(e))))
    writeLines(paste(c("E", n, res), collapse = "\t"), proto); flush(proto)
    n <- n + step
  }
  writeLines("DONE", proto); flush(proto)
}

## ---- replay ---------------------------------------------------------------

replay_main <- function(opt) {
  load_varnex(opt$lib)
  case <- make_case(r_targets(), opt$seed, opt$case)
  cat(sprintf("# case %d of seed %d: %s %s%s\n", opt$case, opt$seed, case$kind,
              case$target, if (length(case$tags)) paste0(" [", paste(case$tags, collapse = ", "), "]") else ""))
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
  v <- judge(case, out)
  cat(sprintf("# %.3f s, verdict: %s%s\n", out$elapsed, v$verdict,
              if (nzchar(v$kinds)) paste0(" (", v$kinds, ")") else ""))
  if (v$verdict %in% c("wrong-size", "bad-error")) cat("# ", v$detail, "\n", sep = "")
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
  for (j in which(tab$verdict %in% c("wrong-size", "bad-error"))) {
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
  write_findings(opt, findings, calls, elapsed)
  print_summary(opt, tab, findings, calls, crashes, hangs, large_timeouts, harness_errors,
                elapsed, W)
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

print_summary <- function(opt, tab, findings, calls, crashes, hangs, large_timeouts,
                          harness_errors, elapsed, W) {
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
  if (nrow(bad)) {
    cat("bad R errors by function and kind:\n")
    by <- table(paste0(bad$target, " (", bad$kinds, ")"))
    by <- sort(by, decreasing = TRUE)
    for (nm in names(by)) cat(sprintf("  %5d  %s\n", by[[nm]], nm))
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
  parent_main(opt)
}

main()
