;; Reads its input as a big-endian count n and outputs n bytes: zero except every 1,024th byte,
;; which is (i / 1,024 + 1) mod 256. Few stores, so even a large output takes little time.
(module
  (import "quobi:plugin/v1" "input_length" (func $input_length (result i64)))
  (import "quobi:plugin/v1" "input_load_u8" (func $input_load_u8 (param i64) (result i32)))
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
  (import "quobi:plugin/v1" "store_u8" (func $store_u8 (param i64 i32)))
  (import "quobi:plugin/v1" "output_set" (func $output_set (param i64 i64)))
  (func $count (result i64)
    (local $len i64) (local $i i64) (local $n i64)
    (local.set $len (call $input_length))
    (block $done
      (loop $next
        (br_if $done (i64.ge_u (local.get $i) (local.get $len)))
        (local.set $n (i64.or (i64.shl (local.get $n) (i64.const 8))
                              (i64.extend_i32_u (call $input_load_u8 (local.get $i)))))
        (local.set $i (i64.add (local.get $i) (i64.const 1)))
        (br $next)))
    (local.get $n))
  (func (export "quobi_run") (result i32)
    (local $n i64) (local $i i64) (local $block i64)
    (local.set $n (call $count))
    (local.set $block (call $alloc (local.get $n)))
    (block $done
      (loop $fill
        (br_if $done (i64.ge_u (local.get $i) (local.get $n)))
        (call $store_u8 (i64.add (local.get $block) (local.get $i))
                        (i32.wrap_i64 (i64.add (i64.shr_u (local.get $i) (i64.const 10))
                                               (i64.const 1))))
        (local.set $i (i64.add (local.get $i) (i64.const 1024)))
        (br $fill)))
    (call $output_set (local.get $block) (local.get $n))
    (i32.const 0)))
