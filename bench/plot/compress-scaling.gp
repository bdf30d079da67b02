# ostra-sim compress beside iprange on clustered lists of 10,000, 100,000
# and 1,000,000 lines: time per line and peak memory per line against the
# list's size, on log axes. Reads the compress-scaling.dat that
# bench/compare-compress writes; bench/run --plot calls
#   gnuplot -e "results='build/release/bench-results'" bench/plot/compress-scaling.gp
if (!exists("results")) results = "build/release/bench-results"
data = results . "/compress-scaling.dat"

set terminal pngcairo size 1200,520 enhanced font "DejaVu Sans,11"
set output results . "/compress-scaling.png"
set multiplot layout 1,2 title "Compressing a clustered list: ostra-sim compress and iprange"

set xlabel "list lines"
set logscale x 10
set xrange [5000:2000000]
set format x "10^{%L}"
set logscale y 10
set grid xtics ytics mxtics mytics
set key top right box opaque

set title "wall time per line"
set ylabel "ns per line"
plot data using 1:2 with linespoints lw 2 pt 7 ps 1.3 title "ostra-sim compress", \
     data using 1:3 with linespoints lw 2 pt 5 ps 1.3 title "iprange"

set title "peak resident memory per line"
set ylabel "bytes per line"
plot data using 1:4 with linespoints lw 2 pt 7 ps 1.3 title "ostra-sim compress", \
     data using 1:5 with linespoints lw 2 pt 5 ps 1.3 title "iprange"

unset multiplot
