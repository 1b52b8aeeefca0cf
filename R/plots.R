## Plotting helpers: groups given as colours, and legends in the margin.

## A grouping given as `col` to a plot of n points: a factor, or a character
## vector of one value per point that are not all colour names, gives
## list(col = the colour of each point, levels, colours), one colour of
## grDevices::palette.colors() ("Okabe-Ito", distinct for up to 8 groups,
## then hcl.colors()) per level; anything else gives NULL (colours as R
## takes them).
.group_colours <- function(col, n) {
  if (is.null(col) || length(col) != n) {
    return(NULL)
  }
  if (!is.factor(col)) {
    is_colour <- is.character(col) && all(vapply(col, function(x) {
      !inherits(try(grDevices::col2rgb(x), silent = TRUE), "try-error")
    }, NA))
    if (!is.character(col) || is_colour) {
      return(NULL)
    }
    col <- factor(col)
  }
  if (anyNA(col)) {
    .fail("col, a grouping of the points, has missing values")
  }
  col <- droplevels(col)
  k <- nlevels(col)
  colours <- if (k <= 8L) {
    unname(grDevices::palette.colors(max(k, 1L) + 1L, "Okabe-Ito")[-1L][seq_len(k)])
  } else {
    grDevices::hcl.colors(k, "Dark 3")
  }
  list(col = colours[as.integer(col)], levels = levels(col), colours = colours)
}

## Draws f(args) with room on the right for the legend of the groups `g`
## (from .group_colours()), and the legend there, outside the data; the
## margins are restored afterwards.
.draw_with_legend <- function(f, args, g, pch = 19) {
  width <- max(graphics::strwidth(g$levels, units = "inches", cex = 0.9)) +
    0.5
  old <- graphics::par(mar = graphics::par("mar") +
                         c(0, 0, 0, width / graphics::par("csi")))
  on.exit(graphics::par(old))
  .draw(f, args)
  graphics::legend("topleft", inset = c(1.02, 0), legend = g$levels,
                   col = g$colours, pch = pch, bty = "n", xpd = TRUE,
                   cex = 0.9)
}
