library(testthat)
library(Varnex)

test_check("Varnex")
