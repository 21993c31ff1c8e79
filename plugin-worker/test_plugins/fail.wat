;; Reads its input as a big-endian count n, names an error text of n letters "abc...zab..."
;; and fails.
(module
  (import "quobi:plugin/v1" "input_length" (func $input_length (result i64)))
  (import "quobi:plugin/v1" "input_load_u8" (func $input_load_u8 (param i64) (result i32)))
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
  (import "quobi:plugin/v1" "store_u8" (func $store_u8 (param i64 i32)))
  (import "quobi:plugin/v1" "error_set" (func $error_set (param i64)))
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
                        (i32.add (i32.const 97)
                                 (i32.wrap_i64 (i64.rem_u (local.get $i) (i64.const 26)))))
        (local.set $i (i64.add (local.get $i) (i64.const 1)))
        (br $fill)))
    (call $error_set (local.get $block))
    (i32.const 1)))
