# The list-update scaling: time per line against the list's size on a log
# axis, beside the growth that n log n allows from the first point and the
# limit that the check of each decade allows. Reads the list-update-scaling.dat
# that summarize.py writes; bench/run --plot calls
#   gnuplot -e "results='build/release/bench-results'" bench/plot/list-update-scaling.gp
if (!exists("results")) results = "build/release/bench-results"
data = results . "/list-update-scaling.dat"

set terminal pngcairo size 960,600 enhanced font "DejaVu Sans,11"
set output results . "/list-update-scaling.png"

set title "SetAddressLists on an enabled handle of the simulated machine"
set xlabel "greylist lines"
set ylabel "time per line (ns)"
set logscale x 10
set xrange [5000:2000000]
set format x "10^{%L}"
set yrange [0:*]
set offsets 0, 0, graph 0.08, 0
set grid xtics ytics mxtics
set key bottom right box opaque

plot data index 0 using 1:2 with linespoints lw 2 pt 7 ps 1.3 \
       title "measured (best of the repetitions)", \
     data index 0 using 1:2:(sprintf("%.0f ns", $2)) with labels offset 0,1.2 notitle, \
     data index 0 using 1:3 with lines dt 2 lw 2 title "n log n from 10,000 lines", \
     data index 1 using 1:2 with linespoints dt 3 lw 2 pt 1 ps 1.5 \
       title "limit of each decade's check (n log n + noise margin)"
