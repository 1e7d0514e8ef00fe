// binomialCoefficient(n, k): "n choose k" for results that fit a signed 32-bit integer.
#pragma once

int binomialCoefficient(int n, int k);
