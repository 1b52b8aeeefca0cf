# Child R processes, for what one process cannot show: other thread counts
# (the OpenMP runtime reads OMP_NUM_THREADS when it starts), forked children,
# interrupts and memory limits. Each child loads the Varnex under test.

child_env <- function(threads, extra = character()) {
  c(callr::rcmd_safe_env(), OMP_NUM_THREADS = as.character(threads), extra)
}

# fun(...) evaluated in a fresh R process with `threads` OpenMP threads,
# bounded by `timeout` seconds.
in_child <- function(fun, args = list(), threads = 2, timeout = 120) {
  callr::r(fun, args = args, libpath = .libPaths(), env = child_env(threads),
           timeout = timeout)
}

# Calls routine `name` with `args` and keeps its value (or error message) and
# the lines it wrote on R's output and error consoles. Runs in children, so
# it names everything it uses.
console_record <- function(name, args) {
  value <- NULL
  f <- get(paste0("_Varnex_", name), envir = asNamespace("Varnex"))
  err <- utils::capture.output(
    out <- utils::capture.output(
      value <- tryCatch(do.call(.Call, c(list(f), args)),
                        error = function(e) paste("error:", conditionMessage(e)))),
    type = "message")
  list(value = value, out = out, err = err)
}

# Runs `code` in Rscript: it prints "started" just before the long call and
# "interrupted" or "finished" after it; SIGINT is sent `delay` seconds after
# "started". Returns the seconds from the signal to "interrupted", and the
# child's further output.
interrupt_latency <- function(code, delay, threads = 2) {
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", code),
                             stdout = "|", stderr = "|",
                             env = c("current", OMP_NUM_THREADS = as.character(threads)))
  on.exit(p$kill())
  lines <- character()
  deadline <- Sys.time() + 60
  while (!"started" %in% lines && Sys.time() < deadline) {
    p$poll_io(1000)
    lines <- c(lines, p$read_output_lines())
  }
  Sys.sleep(delay)
  sent <- Sys.time()
  p$interrupt()
  while (!any(lines %in% c("interrupted", "finished")) && Sys.time() < deadline) {
    p$poll_io(50)
    lines <- c(lines, p$read_output_lines())
  }
  latency <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  p$wait(30000)
  list(latency = latency, lines = c(lines, p$read_all_output_lines()))
}
