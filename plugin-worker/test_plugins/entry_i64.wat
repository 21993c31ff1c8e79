;; Its entry returns a 64-bit result.
(module
  (func (export "quobi_run") (result i64)
    (i64.const 0)))
