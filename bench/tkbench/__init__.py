"""The benchmark's modules, used by bench/bench.py."""
