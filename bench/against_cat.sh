# Sourced by the scripts that time abm against cat. They define run_abm and run_cat (one run
# each, output through a pipe into wc -c); time_against_cat RUNS runs the two in turn, so that a
# noisy moment of the machine falls on both, and sets abm_median and cat_median in microseconds.

microseconds() {
    local now=$EPOCHREALTIME
    echo $((10#${now/./}))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

time_against_cat() {
    local runs=$1 run start
    local abm_times=() cat_times=()
    for ((run = 0; run < runs; ++run)); do
        start=$(microseconds)
        run_abm
        abm_times+=($(($(microseconds) - start)))
        start=$(microseconds)
        run_cat
        cat_times+=($(($(microseconds) - start)))
    done
    abm_median=$(printf '%s\n' "${abm_times[@]}" | median)
    cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
}
