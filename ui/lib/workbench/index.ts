/**
 * The workbench's shared names: sections, problems, the site actions, the
 * store shapes the workbench reads, and the late-answer rule.
 */
export * from './sections';
export * from './types';
export * from './actions';
export { SiteScope } from './latest';
