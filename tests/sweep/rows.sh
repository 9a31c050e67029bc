# Helpers of the sweep's command-line tests: the rows of a sweep file without the elapsed time.
rows_without_elapsed() {
    awk -F, '/^#/ { next }
             !cols { for (i = 1; i <= NF; ++i) if ($i == "elapsed_s") e = i; cols = 1 }
             { $e = ""; print }' OFS=, "$1"
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
